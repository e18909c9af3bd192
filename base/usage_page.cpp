#include "base/usage_page.h"

#include <sstream>

#include "base/ascii_case.h"

namespace base {
namespace {

// Where an entry's text begins in the help, and how far its term and a section's text are indented.
constexpr size_t kTermIndent = 2;
constexpr size_t kEntryTextColumn = 20;

std::string Upper(const std::string& text) {
  std::string upper;
  for (char c : text) upper += UpperAscii(c);
  return upper;
}

bool IsExample(const std::string& paragraph) { return paragraph.find('\n') != std::string::npos; }

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// `text` wrapped to kHelpWidth, every line `indent` spaces in; the first line begins after `first`
// (already written, `first.size()` columns wide), or on a line of its own when that is too wide.
void WriteWrapped(std::ostream& out, const std::string& first, size_t indent, const std::string& text) {
  std::string line = first;
  bool empty = true;
  if (!line.empty() && line.size() + 1 > indent) {
    out << line << '\n';
    line.clear();
  }
  for (const std::string& word : Words(text)) {
    if (!empty && line.size() + 1 + word.size() > kHelpWidth) {
      out << line << '\n';
      line.clear();
      empty = true;
    }
    if (empty) {
      line.resize(indent, ' ');
      line += word;
      empty = false;
    } else {
      line += ' ' + word;
    }
  }
  if (!line.empty()) out << line << '\n';
}

void WriteParagraph(std::ostream& out, size_t indent, const std::string& paragraph) {
  if (!IsExample(paragraph)) {
    WriteWrapped(out, "", indent, paragraph);
    return;
  }
  std::istringstream lines(paragraph);
  for (std::string line; std::getline(lines, line);) out << std::string(indent, ' ') << line << '\n';
}

// Text as roff reads it: a backslash or a hyphen-minus written out as such (so that an option copied
// from the page is typed as it should be), a line never beginning with a control character.
std::string Roff(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

std::string RoffLine(const std::string& text) {
  std::string line = Roff(text);
  if (!line.empty() && (line[0] == '.' || line[0] == '\'')) line = "\\&" + line;
  return line;
}

void WriteRoffParagraph(std::ostream& out, const std::string& paragraph) {
  if (!IsExample(paragraph)) {
    out << ".PP\n" << RoffLine(paragraph) << '\n';
    return;
  }
  out << ".PP\n.nf\n.RS 4\n";
  std::istringstream lines(paragraph);
  for (std::string line; std::getline(lines, line);) out << RoffLine(line) << '\n';
  out << ".RE\n.fi\n";
}

// "--wait SECONDS": the option in bold, what it takes in italics.
std::string RoffTerm(const std::string& term) {
  const size_t space = term.find(' ');
  if (space == std::string::npos) return "\\fB" + Roff(term) + "\\fR";
  return "\\fB" + Roff(term.substr(0, space)) + "\\fR \\fI" + Roff(term.substr(space + 1)) + "\\fR";
}

}  // namespace

std::string HelpText(const UsagePage& page) {
  std::ostringstream out;
  for (size_t i = 0; i < page.synopsis.size(); ++i) {
    // A form too wide goes on under its command word: "usage: bsplift upgrade --all ...".
    const std::string& form = page.synopsis[i];
    const size_t space = form.find(' ');
    const std::string first = (i == 0 ? "usage: " : "       ") + page.program + ' ' + form.substr(0, space);
    WriteWrapped(out, first, first.size() + 1, space == std::string::npos ? "" : form.substr(space + 1));
  }
  for (const std::string& paragraph : page.description) {
    out << '\n';
    WriteParagraph(out, 0, paragraph);
  }
  for (const UsageSection& section : page.sections) {
    out << '\n' << section.title << (section.command ? "" : ":") << '\n';
    bool first = true;
    for (const std::string& paragraph : section.paragraphs) {
      if (!first) out << '\n';
      WriteParagraph(out, kTermIndent, paragraph);
      first = false;
    }
    for (const UsageEntry& entry : section.entries) {
      std::string term = std::string(kTermIndent, ' ') + entry.term;
      if (term.size() + 2 <= kEntryTextColumn) term.resize(kEntryTextColumn - 1, ' ');
      WriteWrapped(out, term, kEntryTextColumn, entry.text);
    }
    for (const std::string& paragraph : section.closing) {
      out << '\n';
      WriteParagraph(out, kTermIndent, paragraph);
    }
  }
  for (size_t i = 0; i < page.seeAlso.size(); ++i) {
    out << (i == 0 ? "\nSee also: " : ", ") << page.seeAlso[i] << (i + 1 == page.seeAlso.size() ? "\n" : "");
  }
  return out.str();
}

std::string ManPage(const UsagePage& page, const std::string& version, const std::string& date) {
  std::ostringstream out;
  out << ".\\\" The man page of " << page.program << ", made from the text of its --help.\n";
  out << ".TH " << Roff(Upper(page.program)) << " 1 \"" << date << "\" \"" << page.program << ' '
      << version << "\" \"User Commands\"\n";
  // Options must read as typed: no hyphenation, no stretched lines.
  out << ".nh\n.ad l\n";
  out << ".SH NAME\n" << Roff(page.program) << " \\- " << Roff(page.purpose) << '\n';
  out << ".SH SYNOPSIS\n.nf\n";
  for (const std::string& form : page.synopsis) out << "\\fB" << Roff(page.program) << "\\fR " << Roff(form) << '\n';
  out << ".fi\n";
  if (!page.description.empty()) {
    out << ".SH DESCRIPTION\n";
    for (const std::string& paragraph : page.description) WriteRoffParagraph(out, paragraph);
  }
  bool inCommands = false;
  for (const UsageSection& section : page.sections) {
    if (section.command) {
      if (!inCommands) out << ".SH COMMANDS\n";
      inCommands = true;
      out << ".SS " << Roff(section.title) << '\n';
    } else {
      inCommands = false;
      out << ".SH " << Roff(Upper(section.title)) << '\n';
    }
    for (const std::string& paragraph : section.paragraphs) WriteRoffParagraph(out, paragraph);
    for (const UsageEntry& entry : section.entries) {
      out << ".TP\n" << RoffTerm(entry.term) << '\n' << RoffLine(entry.text) << '\n';
    }
    for (const std::string& paragraph : section.closing) WriteRoffParagraph(out, paragraph);
  }
  if (!page.seeAlso.empty()) {
    out << ".SH SEE ALSO\n";
    for (size_t i = 0; i < page.seeAlso.size(); ++i) {
      const std::string& name = page.seeAlso[i];
      const size_t paren = name.find('(');
      out << "\\fB" << Roff(name.substr(0, paren)) << "\\fR" << (paren == std::string::npos ? "" : name.substr(paren))
          << (i + 1 < page.seeAlso.size() ? ",\n" : "\n");
    }
  }
  return out.str();
}

}  // namespace base
