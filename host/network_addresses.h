// This computer's addresses and name, for the phone feed: the window offers
// the private ones to listen on, and the server answers to the name.
#pragma once

#include <string>
#include <vector>

namespace kestrin {

struct InterfaceAddress {
  std::string address;  // numeric: "192.168.1.20", "fe80::1%eth0" (a link-local one with its scope)
  std::string interfaceName;  // "eth0", "Wi-Fi" (UTF-8)
  bool up = true;             // the interface is up (those down are not listed)
};

// The addresses of the interfaces that are up, IPv4 first, in the system's
// order; empty when the system does not say.
std::vector<InterfaceAddress> InterfaceAddresses();

// This computer's name as the local network knows it ("kitchen-pc"): the
// host name up to its first dot (Linux), the DNS host name (Windows); empty
// when the system does not say. ASCII lower case.
std::string ComputerName();

}  // namespace kestrin
