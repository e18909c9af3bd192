#include "app/session_start.h"

#include <memory>

#include "discovery/device_record.h"
#include "net/command_codes.h"
#include "net/query.h"
#include "net/server.h"

namespace {

// Integers that follow the text in the system information answer.
constexpr int kSystemInfoValues = 6;

}  // namespace

int ConnectAndIdentify(DeviceRecord& record, int32_t systemType, std::string* systemText, StartFailure* failure) {
  CloseServer();
  SetServer(std::make_unique<CVRServer>());
  CVRServer* server = GetServer();
  server->SetTarget(systemType, "");
  if (!server->Connect(platform::Endpoint{record.address, record.port})) {
    *failure = server->GetConnectFailure() == CVRServer::ConnectFailure::Login ? StartFailure::Login
                                                                                : StartFailure::Connection;
    CloseServer();
    return 0;
  }
  CVRQuery query;
  CVRMSG request(0, kCodeSystemInfo, 0);
  CVRMSG* answer = nullptr;
  std::string text;
  if (!query.Ask(&answer, &request) || !answer->ReadString(text)) {
    *failure = StartFailure::SystemInformation;
    CloseServer();
    return 0;
  }
  // Type first, four values not used, subtype sixth. A value the answer does not hold leaves what
  // discovery said in place.
  int32_t values[kSystemInfoValues] = {record.type, 0, 0, 0, 0, record.subtype};
  for (int32_t& value : values) answer->ReadInt(&value);
  record.type = uint8_t(values[0]);
  record.subtype = uint8_t(values[kSystemInfoValues - 1]);
  *systemText = text;
  return 1;
}

int ConnectUnderStartLogins(DeviceRecord& record, std::string* systemText, StartFailure* furthest) {
  for (int32_t systemType : kStartLoginTypes) {
    StartFailure failure = StartFailure::None;
    if (ConnectAndIdentify(record, systemType, systemText, &failure)) return 1;
    // Of the logins, the one that got further tells the person more.
    if (failure > *furthest) *furthest = failure;
  }
  return 0;
}
