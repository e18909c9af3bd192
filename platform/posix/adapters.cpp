// The adapter table read from getifaddrs, sysfs and ethtool (see adapters.h).
#include "platform/posix/adapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/address_text.h"

namespace platform::posix {
namespace {

std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string Basename(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string LinkTarget(const std::string& path) {
  char buffer[PATH_MAX];
  ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
  if (n <= 0) return "";
  buffer[n] = 0;
  return buffer;
}

// The driver as the kernel names it to ethtool; virtual devices (veth, bridges) have no device
// link in sysfs but still answer this.
std::string EthtoolDriver(const std::string& ifname) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  ethtool_drvinfo info{};
  info.cmd = ETHTOOL_GDRVINFO;
  ifreq request{};
  std::strncpy(request.ifr_name, ifname.c_str(), IFNAMSIZ - 1);
  request.ifr_data = reinterpret_cast<char*>(&info);
  std::string driver = ioctl(fd, SIOCETHTOOL, &request) == 0 ? std::string(info.driver) : "";
  close(fd);
  return driver;
}

// The name a Windows user would see for the adapter: the USB manufacturer and product where the
// device has them (a USB adapter's net device sits on a USB interface whose parent holds them),
// otherwise the driver's name, otherwise the interface name.
std::string Description(const std::string& ifname) {
  std::string device = "/sys/class/net/" + ifname + "/device";
  std::string product = ReadLine(device + "/../product");
  if (!product.empty()) {
    std::string manufacturer = ReadLine(device + "/../manufacturer");
    return manufacturer.empty() ? product : manufacturer + " " + product;
  }
  std::string driver = Basename(LinkTarget(device + "/driver"));
  if (driver.empty()) driver = EthtoolDriver(ifname);
  return driver.empty() ? ifname : driver;
}

std::array<uint8_t, 6> HardwareAddress(const std::string& ifname) {
  std::array<uint8_t, 6> mac{};
  std::string text = ReadLine("/sys/class/net/" + ifname + "/address");
  unsigned b[6];
  if (sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) == 6) {
    for (int i = 0; i < 6; ++i) mac[i] = uint8_t(b[i]);
  }
  return mac;
}

std::string Dotted(const sockaddr* sa) {
  return DottedQuad(sa ? reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr : 0);
}

}  // namespace

int CountAddresses(int* count) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return -1;
  int n = 0;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET) ++n;
  }
  freeifaddrs(list);
  *count = n;
  return 0;
}

int ListAdapters(std::vector<Adapter>* adapters) {
  adapters->clear();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return -1;
  // getifaddrs lists every interface (AF_PACKET entries) in index order before their addresses.
  std::vector<std::string> names;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if ((a->ifa_flags & IFF_LOOPBACK) || !a->ifa_name) continue;
    bool seen = false;
    for (const std::string& n : names) seen = seen || n == a->ifa_name;
    if (!seen) names.push_back(a->ifa_name);
  }
  for (const std::string& name : names) {
    Adapter adapter;
    adapter.description = Description(name);
    adapter.hardwareAddress = HardwareAddress(name);
    for (ifaddrs* a = list; a; a = a->ifa_next) {
      if (name != a->ifa_name || !a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
      adapter.addresses.push_back({Dotted(a->ifa_addr), Dotted(a->ifa_netmask)});
    }
    // Windows lists an adapter without an address with the address 0.0.0.0.
    if (adapter.addresses.empty()) adapter.addresses.push_back({"0.0.0.0", "0.0.0.0"});
    adapters->push_back(std::move(adapter));
  }
  freeifaddrs(list);
  return 0;
}

}  // namespace platform::posix
