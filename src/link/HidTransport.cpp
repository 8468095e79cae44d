#include "link/HidTransport.h"

#include <hidapi/hidapi.h>
#include <libudev.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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
  explicit HidapiEndpoint(hid_device* device) : device_(device) {}
  ~HidapiEndpoint() override { hid_close(device_); }
  int write(const uint8_t* report, std::size_t length) override { return hid_write(device_, report, length); }
  int read(uint8_t* data, std::size_t length, int timeoutMs) override {
    return hid_read_timeout(device_, data, length, timeoutMs);
  }

 private:
  hid_device* device_;
};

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
    found.push_back(info);
  }
  hid_free_enumeration(list);
  return found;
}

std::unique_ptr<HidEndpoint> HidTransport::open(const std::string& path, OpenError& error) {
  error = OpenError::None;
  hid_device* device = hid_open_path(path.c_str());
  if (!device) {
    // hidapi does not say why; the node itself does.
    const int fd = ::open(path.c_str(), O_RDWR);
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
  return std::make_unique<HidapiEndpoint>(device);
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
    const char* action = udev_device_get_action(dev);
    const std::string a = action ? action : "";
    udev_device_unref(dev);
    if (!callback_) continue;
    // A hidraw node appearing or going is a change of the device tree; the
    // arrival or removal follows it, as the link logic expects.
    if (a == "add") {
      callback_(Change::TreeChanged);
      callback_(Change::Arrival);
    } else if (a == "remove") {
      callback_(Change::Removal);
      callback_(Change::TreeChanged);
    }
  }
}

}  // namespace qim
