#include "common/security/machine.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/base/files.h"
#include "common/base/strings.h"

namespace security {

std::pair<std::vector<Adapter>, base::Error> ListAdapters() {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) {
    return {{}, base::Error::New(std::string("getifaddrs: ") + std::strerror(errno))};
  }
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list(raw, freeifaddrs);
  // The kernel lists one link-level (AF_PACKET) entry per interface, with its
  // index and hardware address.
  std::vector<Adapter> adapters;
  for (const ifaddrs* a = list.get(); a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    Adapter adapter;
    adapter.index = static_cast<std::uint32_t>(ll->sll_ifindex);
    // Loopback reports an all-zero address; like Windows, treat it as none.
    if ((a->ifa_flags & IFF_LOOPBACK) == 0) {
      adapter.hardware_address.assign(ll->sll_addr, ll->sll_addr + ll->sll_halen);
    }
    adapters.push_back(std::move(adapter));
  }
  return {std::move(adapters), {}};
}

std::pair<std::string, base::Error> QueryMachineUuid() {
  auto [content, err] = files::ReadFile("/sys/class/dmi/id/product_uuid");
  if (err) return {"", err};
  return {strings::TrimSpace(content), {}};
}

}  // namespace security
