// What the machine key is made of: the system UUID and the network adapters.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/base/error.h"

namespace security {

struct Adapter {
  // Interface index (IPv4, or IPv6 where the IPv4 one is 0).
  std::uint32_t index = 0;
  // Physical address as reported; empty for adapters without one (loopback).
  std::vector<std::uint8_t> hardware_address;
};

// Every network adapter, in the system's order, including adapters that are
// not up. An error only when the listing cannot be obtained.
std::pair<std::vector<Adapter>, base::Error> ListAdapters();

// The SMBIOS system UUID exactly as the system reports it (dashes and case
// included); an error when it cannot be read.
std::pair<std::string, base::Error> QueryMachineUuid();

}  // namespace security
