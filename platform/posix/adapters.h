#pragma once
// The adapter table as Windows reports it, read from Linux: which interfaces there are (loopback
// left out, in index order), their IPv4 addresses and masks, hardware addresses and the description
// a Windows user would see. Its own file because it reads sysfs and ethtool, which the sockets never
// touch.
#include <vector>

#include "platform/adapters.h"

namespace platform::posix {

// Every IPv4 address of the machine, loopback included, as Windows' address table counts them.
// 0, or -1 with errno.
int CountAddresses(int* count);
// The adapters without loopback, in interface order; an adapter without an address lists 0.0.0.0.
// 0, or -1 with errno.
int ListAdapters(std::vector<Adapter>* adapters);

}  // namespace platform::posix
