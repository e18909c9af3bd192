/*
 * Turns one discovery answer into a device record by reading its fields at fixed offsets, and
 * sorts records by their system type code. The record also stamps the tick at which it was last
 * heard.
 */
#include "discovery/device_record.h"

#include "discovery/discovery_answer.h"
#include "platform/clock.h"
#include "support/system_types.h"

// Each field is read from its fixed offset in the answer. lastHeard is the tick at construction,
// so a fresh record counts as heard just now.
DeviceRecord::DeviceRecord(const uint8_t* answer, uint32_t address)
    : name(AnswerText(answer, kAnswerNameOffset)),
      macText(AnswerText(answer, kAnswerMacOffset)),
      extraText(AnswerText(answer, kAnswerExtraOffset)),
      address(address),
      port(AnswerPort(answer)),
      type(answer[kAnswerTypeOffset]),
      subtype(answer[kAnswerSubtypeOffset]),
      lastHeard(platform::GetTickCount()) {}

// Every field is copied except lastHeard, which takes the tick of the copy rather than the value
// in `other`.
DeviceRecord::DeviceRecord(const DeviceRecord& other)
    : name(other.name),
      macText(other.macText),
      extraText(other.extraText),
      address(other.address),
      port(other.port),
      type(other.type),
      subtype(other.subtype),
      lastHeard(platform::GetTickCount()) {}

// 1 only for the six types listed here; every other type code, known or not, gives 0.
int DeviceRecord::IsFullController() const {
  switch (type) {
    case kFullGatewayType:
    case kWinCeX86Type:
    case kWinCeArmType:
    case kLinuxImx53Type:
    case kLinuxImx6Type:
    case kLocalMachineType:
      return 1;
    default:
      return 0;
  }
}

int DeviceRecord::IsWinCE() const { return type == kWinCeX86Type || type == kWinCeArmType; }

int DeviceRecord::IsLinux() const { return type == kLinuxImx53Type || type == kLinuxImx6Type; }
