// SPDX-License-Identifier: Apache-2.0
#include "link/HidTransport.h"

#include <hidapi/hidapi.h>
#include <libudev.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qim {

namespace {

// The programmer's input reports are 64 bytes plus the report id.
constexpr uint16_t kProgrammerInputReportLength = 65;

std::string narrow(const wchar_t* w) {
  std::string s;
  if (!w) return s;
  for (; *w; ++w) s += (*w < 0x80) ? char(*w) : '?';
  return s;
}

class HidapiEndpoint : public HidEndpoint {
 public:
  HidapiEndpoint(hid_device* device, std::shared_ptr<const HidTransport::Claim> claim)
      : device_(device), claim_(std::move(claim)) {}
  ~HidapiEndpoint() override { hid_close(device_); }
  int write(const uint8_t* report, std::size_t length) override { return hid_write(device_, report, length); }
  int read(uint8_t* data, std::size_t length, int timeoutMs) override {
    return hid_read_timeout(device_, data, length, timeoutMs);
  }

 private:
  hid_device* device_;
  std::shared_ptr<const HidTransport::Claim> claim_;  // released with the last handle
};

// Vendor and product id of a hidraw device, from the HID_ID property of the
// HID device above it ("0003:00000483:00005750": bus, vendor, product).
// {0, 0} when there is no such parent.
std::pair<uint16_t, uint16_t> hidIds(udev_device* hidraw) {
  udev_device* hid = udev_device_get_parent_with_subsystem_devtype(hidraw, "hid", nullptr);
  const char* id = hid ? udev_device_get_property_value(hid, "HID_ID") : nullptr;
  unsigned bus = 0, vendor = 0, product = 0;
  if (!id || std::sscanf(id, "%x:%x:%x", &bus, &vendor, &product) != 3) return {0, 0};
  return {uint16_t(vendor), uint16_t(product)};
}

std::string text(const char* s) { return s ? s : ""; }

}  // namespace

HidTransport::HidTransport() { hid_init(); }
HidTransport::~HidTransport() { hid_exit(); }

std::vector<ProgrammerInfo> HidTransport::enumerate() {
  std::vector<ProgrammerInfo> found;
  hid_device_info* list = hid_enumerate(kProgrammerVendorId, kProgrammerProductId);
  for (hid_device_info* d = list; d; d = d->next) {
    ProgrammerInfo info;
    info.path = d->path ? d->path : "";
    info.description = narrow(d->manufacturer_string) + " " + narrow(d->product_string);
    info.serial = narrow(d->serial_number);
    found.push_back(info);
  }
  hid_free_enumeration(list);
  return found;
}

HidTransport::Claim::~Claim() {
  if (fd >= 0) ::close(fd);  // closing releases the lock
}

std::shared_ptr<const HidTransport::Claim> HidTransport::claim(const std::string& path, OpenError& error) {
  // The write and the read handle of one link share one claim.
  if (auto held = claims_[path].lock()) return held;
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    error = (errno == EACCES || errno == EPERM) ? OpenError::PermissionDenied
            : errno == ENOENT                   ? OpenError::NotFound
                                                : OpenError::Other;
    return nullptr;
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    error = errno == EWOULDBLOCK ? OpenError::Busy : OpenError::Other;
    ::close(fd);
    return nullptr;
  }
  auto made = std::make_shared<Claim>();
  made->fd = fd;
  claims_[path] = made;
  return made;
}

std::unique_ptr<HidEndpoint> HidTransport::open(const std::string& path, OpenError& error) {
  error = OpenError::None;
  // Claimed before hidapi opens it, so that a programmer another process
  // holds is never written to.
  std::shared_ptr<const Claim> held = claim(path, error);
  if (!held) return nullptr;
  hid_device* device = hid_open_path(path.c_str());
  if (!device) {
    // hidapi does not say why; the node itself does.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0) {
      ::close(fd);
      error = OpenError::Other;
    } else {
      error = (errno == EACCES || errno == EPERM) ? OpenError::PermissionDenied
              : errno == ENOENT                   ? OpenError::NotFound
                                                  : OpenError::Other;
    }
    return nullptr;
  }
  return std::make_unique<HidapiEndpoint>(device, std::move(held));
}

uint16_t HidTransport::inputReportLength(const std::string&) {
  // hidraw gives no report length through hidapi 0.13; the programmer's is fixed.
  return kProgrammerInputReportLength;
}

HidDeviceWatcher::HidDeviceWatcher() {
  udev_ = udev_new();
  if (!udev_) return;
  monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
  if (!monitor_) return;
  udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr);
  if (udev_monitor_enable_receiving(monitor_) < 0) {
    udev_monitor_unref(monitor_);
    monitor_ = nullptr;
    return;
  }
  // The devices already present, so that their removal can be told apart.
  if (udev_enumerate* list = udev_enumerate_new(udev_)) {
    udev_enumerate_add_match_subsystem(list, "hidraw");
    udev_enumerate_scan_devices(list);
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(list)) {
      const char* syspath = udev_list_entry_get_name(entry);
      if (udev_device* dev = udev_device_new_from_syspath(udev_, syspath)) {
        known_[syspath] = hidIds(dev);
        udev_device_unref(dev);
      }
    }
    udev_enumerate_unref(list);
  }
}

HidDeviceWatcher::~HidDeviceWatcher() {
  if (monitor_) udev_monitor_unref(monitor_);
  if (udev_) udev_unref(udev_);
}

int HidDeviceWatcher::fd() const { return monitor_ ? udev_monitor_get_fd(monitor_) : -1; }

void HidDeviceWatcher::processPending() {
  if (!monitor_) return;
  while (udev_device* dev = udev_monitor_receive_device(monitor_)) {
    const std::string action = text(udev_device_get_action(dev));
    Notice notice;
    notice.device = text(udev_device_get_syspath(dev));
    notice.path = text(udev_device_get_devnode(dev));
    bool relevant = true;
    if (action == "add") {
      notice.change = Change::Arrival;
      const auto ids = hidIds(dev);
      known_[notice.device] = ids;
      std::tie(notice.vendorId, notice.productId) = ids;
    } else if (action == "remove") {
      notice.change = Change::Removal;
      const auto it = known_.find(notice.device);
      if (it != known_.end()) {
        std::tie(notice.vendorId, notice.productId) = it->second;
        known_.erase(it);
      }
    } else {
      relevant = false;  // "change", "bind" and the like: the node stays as it was
    }
    udev_device_unref(dev);
    if (relevant && callback_) callback_(notice);
  }
}

}  // namespace qim
