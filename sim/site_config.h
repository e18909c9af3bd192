#pragma once
// The controllers of a site, made from one controller's configuration as a template: numbered
// copies of it, or the entries of a site file that say what differs. Either way every member has
// its sandbox in a folder of the template's root named by its MAC.
//
// A site file is a JSON array with one object per controller. "mac" is required; any other field
// is a controller option in camelCase (controller_options.h), "--answer-delay-ms" as
// "answerDelayMs": a number for an N, a string for a text, true or false for a flag, a list for an
// option that may be repeated and for "acceptKinds". A field given replaces the template's value
// (a list replaces its whole set, false turns a flag off); one left out keeps it, except "port",
// which is the template's port plus the entry's index.
#include <string>
#include <vector>

#include "sim/controller.h"

namespace sim {

constexpr int kMaxSiteControllers = 1000;

// count (1 to kMaxSiteControllers) copies of templ in *site. Copy i (from 0) has the MAC templ.mac
// + i as a 48-bit number (12 upper-case hex digits), the name templ.name + "-" + (i + 1) with the
// template's part cut short where both would not fit, and the port templ.port + i (0 stays 0: any
// free port). 1; or 0 with *error when the MACs or the ports run out.
int NumberedSite(const ControllerConfig& templ, int count, std::vector<ControllerConfig>* site, std::string* error);

// The site a site file's text describes (see above), in *site. 1; or 0 with *error naming the
// entry (by index, "[2]", and its MAC once known) and the field when the text is no such array,
// an entry has an unknown field or a value its option refuses, or two entries share a MAC (in any
// case) or a port.
int SiteFromJson(const std::string& text, const ControllerConfig& templ, std::vector<ControllerConfig>* site,
                 std::string* error);

}  // namespace sim
