/*
 * Lists the unicast addresses of adapters that are up, from GetAdaptersAddresses, IPv4 before
 * IPv6, each with the adapter's friendly name in UTF-8; anycast, multicast and DNS-server entries
 * are not asked for. Also gives the DNS host name, lower-cased.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h.
#include <windows.h>

#include <iphlpapi.h>

#include <cctype>
#include <memory>

#include "host/network_addresses.h"
#include "host/text_encoding.h"

namespace kestrin {

std::vector<InterfaceAddress> InterfaceAddresses() {
  std::vector<InterfaceAddress> v4, v6;
  // A first guess of 16 KiB; on ERROR_BUFFER_OVERFLOW the call writes the size it needs into size,
  // and the next try allocates that much.
  ULONG size = 16 * 1024;
  std::unique_ptr<std::uint8_t[]> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  // The list can grow between the two calls: a few tries.
  for (int tries = 0; tries < 3 && result == ERROR_BUFFER_OVERFLOW; ++tries) {
    buffer.reset(new std::uint8_t[size]);
    result = GetAdaptersAddresses(
        AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
        nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()), &size);
  }
  // Any other failure, or an overflow still left after three tries, gives an empty list.
  if (result != NO_ERROR) return {};
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()); adapter != nullptr;
       adapter = adapter->Next) {
    // An adapter that is down contributes none of its addresses.
    if (adapter->OperStatus != IfOperStatusUp) continue;
    const std::string name =
        adapter->FriendlyName != nullptr ? WideToUtf8Lossy(adapter->FriendlyName) : "";
    for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
         unicast = unicast->Next) {
      const sockaddr* address = unicast->Address.lpSockaddr;
      // Zeroed, with room beyond the longest IPv6 text.
      char text[INET6_ADDRSTRLEN + 16] = {};
      InterfaceAddress one;
      one.interfaceName = name;
      if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) continue;
        one.address = text;
        v4.push_back(one);
      } else if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text) == nullptr) continue;
        one.address = text;
        // Windows names a scope by its number.
        if (in6->sin6_scope_id != 0) one.address += "%" + std::to_string(in6->sin6_scope_id);
        v6.push_back(one);
      }
    }
  }
  v4.insert(v4.end(), v6.begin(), v6.end());
  return v4;
}

std::string ComputerName() {
  wchar_t name[256] = {};
  // 255 of the 256 characters are offered, so the zeroed last one stays a terminator.
  DWORD size = 255;
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return std::string();
  std::string out = WideToUtf8Lossy(name);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace kestrin
