/*
 * Lists the addresses of up interfaces from getifaddrs, gathering IPv4 and IPv6 apart so that IPv4
 * comes first, and gives the host name cut at its first dot, lower-cased.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>

#include "host/network_addresses.h"

namespace kestrin {

std::vector<InterfaceAddress> InterfaceAddresses() {
  std::vector<InterfaceAddress> v4, v6;
  ifaddrs* list = nullptr;
  // A failed getifaddrs gives an empty list, with nothing to free.
  if (getifaddrs(&list) != 0) return {};
  for (const ifaddrs* at = list; at != nullptr; at = at->ifa_next) {
    // Entries without an address, and interfaces that are down, are skipped; families other than
    // IPv4 and IPv6 fall through both branches.
    if (at->ifa_addr == nullptr || (at->ifa_flags & IFF_UP) == 0) continue;
    char text[INET6_ADDRSTRLEN + IF_NAMESIZE + 2] = {};
    InterfaceAddress one;
    one.interfaceName = at->ifa_name != nullptr ? at->ifa_name : "";
    if (at->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(at->ifa_addr);
      if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) continue;
      one.address = text;
      v4.push_back(one);
    } else if (at->ifa_addr->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(at->ifa_addr);
      if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text) == nullptr) continue;
      one.address = text;
      // A link-local address means nothing without its interface.
      if (in6->sin6_scope_id != 0) one.address += "%" + one.interfaceName;
      v6.push_back(one);
    }
  }
  freeifaddrs(list);
  v4.insert(v4.end(), v6.begin(), v6.end());
  return v4;
}

std::string ComputerName() {
  char name[256] = {};
  // One byte is held back, so the zeroed array stays terminated even when gethostname truncates
  // without a terminator.
  if (gethostname(name, sizeof name - 1) != 0) return std::string();
  std::string out(name);
  // With no dot, find gives npos and substr keeps the whole name: "Kitchen-PC.lan" becomes
  // "kitchen-pc".
  out = out.substr(0, out.find('.'));
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace kestrin
