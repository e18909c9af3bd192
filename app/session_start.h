#pragma once
// How a Start reaches a controller: a new process-wide session to the address and port its
// discovery answer gave, a login, and the system information question. The main dialog's Start and
// the `check` command both begin this way, so both go through here.
#include <cstdint>
#include <string>

#include "support/system_types.h"

class DeviceRecord;

// Why a Start ended before an upgrade dialog opened, for a front end to tell a person (the dialog
// itself ends such a Start silently). Of the logins' failures the later stage is kept, so the order
// of these values matters.
enum class StartFailure { None, NoLine, Connection, Login, SystemInformation };

// The logins a Start tries in turn: as a full gateway's client, then as a Linux controller's.
inline constexpr int32_t kStartLoginTypes[] = {kFullGatewayType, kLinuxImx6Type};

// Under one login type: opens a new process-wide session to the record's address and port, logs in
// under `systemType` and asks the system information. 1 with the session left open, the record
// refreshed with the type and subtype the answer gives (a value the answer lacks keeps what
// discovery said) and *systemText the answer's text; 0 with no session and *failure saying how far
// it got (Connection, Login or SystemInformation).
int ConnectAndIdentify(DeviceRecord& record, int32_t systemType, std::string* systemText, StartFailure* failure);

// ConnectAndIdentify under each of kStartLoginTypes until one gets through. 1 as it gives; 0 with
// *furthest raised to the failure that got furthest (it is left as it was when a login succeeds).
int ConnectUnderStartLogins(DeviceRecord& record, std::string* systemText, StartFailure* furthest);
