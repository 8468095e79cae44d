// SPDX-License-Identifier: Apache-2.0
#include "HidTestbed.h"

#include <umockdev.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <linux/hidraw.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <thread>

#include "text/HexText.h"

namespace qim::testing {

namespace {

// Vendor-defined usage page, one 64-byte input and one 64-byte output
// report without a report id: what the programmer's interface declares.
constexpr uint8_t kReportDescriptor[] = {
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,                    // usage page, usage, collection
    0x09, 0x02, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x40, 0x81, 0x02,  // input 64 x 8
    0x09, 0x03, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x40, 0x91, 0x02,  // output 64 x 8
    0xC0};

// A read with nothing to deliver waits this long, then completes with
// EAGAIN (hidapi returns 0 for it), so the reader can look at its stop flag.
constexpr auto kReadWait = std::chrono::milliseconds(20);

// hidraw keeps this many reports per open handle and drops the oldest.
constexpr std::size_t kQueuedReportsPerHandle = 64;

// umockdev's interposer is loaded (umockdev-wrapper puts it in LD_PRELOAD).
bool preloaded() {
  // The variable may hold several libraries or a full path, so a substring match is enough. An
  // unset variable counts as not loaded.
  const char* preload = std::getenv("LD_PRELOAD");
  return preload && std::strstr(preload, "libumockdev-preload");
}

// fmt must take exactly one int; "/dev/hidraw%d" with 0 gives "/dev/hidraw0". Results of more than
// 63 characters are cut.
std::string format(const char* fmt, int n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, n);
  return buf;
}

}  // namespace

// One emulated device, kept for the life of the test bed, plugged in or not. Its names all derive
// from index: index 0 gives /dev/hidraw0, USB name 1-1, device number 240:0 and HID instance 0001.
// An empty usbPath marks it as unplugged.
struct HidTestbed::Device {
  int index = 0;
  std::string node;  // /dev/hidrawN
  std::string serial, name;
  uint16_t vendorId = 0, productId = 0;
  bool programmer = false;  // answered by a device model
  bool locked = false;      // node with mode 0, nothing attached
  // Set once by attach() and left set by unplug(), so plugging in again does not attach a second
  // handler to the node.
  bool attached = false;
  std::string usbPath, hidrawPath;  // sysfs paths while plugged in
};

namespace {

// The HID bus's name of a device: bus 0003 (USB), the ids, the instance.
std::string hidDeviceName(const HidTestbed::Device& d) {
  // Index 0 with ids 0483 and 5750 gives "0003:0483:5750.0001". addToTree() creates the entry
  // under this name and unplug() removes its link by it, so both must get the same text.
  return "0003:" + hex4(d.vendorId) + ":" + hex4(d.productId) + "." + hexDigits(unsigned(d.index + 1), 4);
}

}  // namespace

// What the handlers on umockdev's worker thread and the answer thread share.
struct HidTestbed::Emulation {
  // The entry outlives an unplug: only present changes, so the model's stored state, the received
  // frames and the count are there when the device returns.
  struct Programmer {
    sim::ProgrammerDeviceModel model;
    bool present = true;
    std::vector<sim::OutputReport> received;
    // Counts each report the model produces once, however many handles it is queued for.
    std::size_t sent = 0;
  };
  // A read that onRead() parked. answerLoop() completes it with a report, with ENODEV once the
  // device is gone, or with EAGAIN at the deadline.
  struct PendingRead {
    UMockdevIoctlClient* client;  // referenced while pending
    std::string node;
    std::chrono::steady_clock::time_point deadline;
  };
  // A finished request on its way from answerLoop() to finish(). It carries the reference that the
  // pending read held.
  struct Completion {
    UMockdevIoctlClient* client;  // referenced
    long result;
    int error;
    std::vector<uint8_t> data;  // read data, if any
  };

  // Guards stop, programmers, queues and pending.
  std::mutex mutex;
  std::condition_variable cv;
  bool stop = false;
  std::map<std::string, Programmer> programmers;  // by node
  // Reports each open handle has not read yet (every handle gets every
  // report of its device). The client is referenced while it is listed.
  struct Handle {
    std::string node;
    std::deque<sim::InputReport> reports;
  };
  std::map<UMockdevIoctlClient*, Handle> queues;
  std::vector<PendingRead> pending;
  std::thread answerer;

  // Runs outside the lock: completing may run the client's next request.
  static void finish(std::vector<Completion>& done) {
    // The data must be in the client's buffer before the request is completed. The reference is
    // dropped last, because completing still needs the client.
    for (Completion& c : done) {
      if (!c.data.empty()) {
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(c.client);
        umockdev_ioctl_data_update(arg, 0, c.data.data(), int(c.data.size()));
      }
      umockdev_ioctl_client_complete(c.client, c.result, c.error);
      g_object_unref(c.client);
    }
    done.clear();
  }

  // Under the lock: a report for the client if one waits.
  bool take(UMockdevIoctlClient* client, std::size_t length, Completion& out) {
    // A client without a queue is treated like one with an empty queue: the read stays pending
    // until its deadline.
    auto q = queues.find(client);
    if (q == queues.end() || q->second.reports.empty()) return false;
    // A copy, because pop_front() destroys the element.
    const sim::InputReport report = q->second.reports.front();
    q->second.reports.pop_front();
    // One read consumes one whole report, even if the buffer is smaller: a 16-byte read of a
    // 64-byte report returns 16 bytes and the other 48 are gone.
    const std::size_t n = std::min(length, report.size());
    out = Completion{client, long(n), 0, std::vector<uint8_t>(report.begin(), report.begin() + long(n))};
    return true;
  }

  // Body of the answer thread. Each pass sorts the pending reads under the lock into finished and
  // still waiting, then completes the finished ones with the lock released, or sleeps if there are
  // none.
  void answerLoop() {
    std::vector<Completion> done;
    std::unique_lock<std::mutex> lock(mutex);
    while (!stop) {
      const auto now = std::chrono::steady_clock::now();
      // Upper bound of the sleep when no read is pending; new reads, written frames, unplugging
      // and stopping wake the thread earlier through cv.
      auto next = now + std::chrono::seconds(1);
      for (auto it = pending.begin(); it != pending.end();) {
        auto p = programmers.find(it->node);
        // Tested before the queue, so an unplugged device fails its reads even if reports are
        // still queued. A node without a programmer entry also counts as gone.
        const bool gone = p == programmers.end() || !p->second.present;
        const std::size_t length = std::size_t(umockdev_ioctl_client_get_arg(it->client)->data_len);
        Completion c{};
        if (gone) {
          done.push_back({it->client, -1, ENODEV, {}});
        } else if (take(it->client, length, c)) {
          // A waiting report wins over an expired deadline, so data that arrived just in time is
          // not answered with EAGAIN.
          done.push_back(std::move(c));
        } else if (now >= it->deadline) {
          done.push_back({it->client, -1, EAGAIN, {}});
        } else {
          // Still waiting: the sleep must end no later than the earliest deadline among the reads
          // that remain.
          next = std::min(next, it->deadline);
          ++it;
          continue;
        }
        // No unref here, since the reference has moved into done.
        it = pending.erase(it);
      }
      if (!done.empty()) {
        lock.unlock();
        finish(done);
        lock.lock();
        // While the lock was free, reads or reports may have come in and their notification found
        // nobody waiting. Scanning again instead of sleeping picks them up.
        continue;
      }
      // Needs no predicate: after any wake-up, even a spurious one, the loop checks stop and scans
      // everything again.
      cv.wait_until(lock, next);
    }
    // At shutdown the remaining reads are still completed, so no client is left waiting and their
    // references are released.
    for (PendingRead& p : pending) done.push_back({p.client, -1, EAGAIN, {}});
    pending.clear();
    lock.unlock();
    finish(done);
  }

  // Answers the two hidraw requests for the report descriptor; others get ENOTTY, the usual error
  // for an ioctl a device does not know. Returning TRUE tells umockdev that the request has been
  // handled.
  static gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    auto* e = static_cast<Emulation*>(self);
    const std::string node = umockdev_ioctl_client_get_devnode(client);
    {
      std::lock_guard<std::mutex> lock(e->mutex);
      auto p = e->programmers.find(node);
      if (p == e->programmers.end() || !p->second.present) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return TRUE;
      }
    }
    // From here on no shared state is touched, only the constant descriptor, so the lock is no
    // longer needed.
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    if (request == HIDIOCGRDESCSIZE) {
      // The ioctl argument is a pointer in the client's process. Resolving it gives access to the
      // memory it points to, and the update writes the value back there.
      UMockdevIoctlData* size = umockdev_ioctl_data_resolve(arg, 0, sizeof(int), nullptr);
      // 34 bytes: 7 for the usage and collection, 13 each for the input and the output report, 1
      // for the end.
      const int value = int(sizeof kReportDescriptor);
      umockdev_ioctl_data_update(size, 0, (guint8*)&value, sizeof value);
      umockdev_ioctl_client_complete(client, 0, 0);
    } else if (request == HIDIOCGRDESC) {
      UMockdevIoctlData* desc =
          umockdev_ioctl_data_resolve(arg, 0, sizeof(struct hidraw_report_descriptor), nullptr);
      // Zero-initialised, so the bytes behind the 34 used ones reach the client as zeros.
      hidraw_report_descriptor value{};
      value.size = sizeof kReportDescriptor;
      std::memcpy(value.value, kReportDescriptor, sizeof kReportDescriptor);
      umockdev_ioctl_data_update(desc, 0, (guint8*)&value, sizeof value);
      umockdev_ioctl_client_complete(client, 0, 0);
    } else {
      umockdev_ioctl_client_complete(client, -1, ENOTTY);
    }
    return TRUE;
  }

  // Hands a written frame to the device model and queues the model's answers for each handle open
  // on the node. The write itself completes here, while reads waiting for the answers are
  // completed by answerLoop().
  static gboolean onWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    auto* e = static_cast<Emulation*>(self);
    const std::string node = umockdev_ioctl_client_get_devnode(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    // The result for a missing device, replaced below once a present programmer has taken the
    // frame.
    long result = -1;
    int error = ENODEV;
    {
      std::lock_guard<std::mutex> lock(e->mutex);
      auto p = e->programmers.find(node);
      if (p != e->programmers.end() && p->second.present) {
        // Starts as zeros, so a short write is padded and a long one is cut to the frame size. The
        // model also gets the uncut length and can tell such writes apart.
        sim::OutputReport frame{};
        const std::size_t length = std::size_t(arg->data_len);
        std::memcpy(frame.data(), arg->data, std::min(length, frame.size()));
        p->second.received.push_back(frame);
        // Runs under the lock, which is what keeps withModel() and frame handling from
        // overlapping.
        const auto answer = p->second.model.handle(frame, length);
        for (const sim::InputReport& report : answer.reports) {
          ++p->second.sent;
          for (auto& [c, handle] : e->queues) {
            if (handle.node != node) continue;
            handle.reports.push_back(report);
            // With 64 reports unread, the next one pushes out the oldest; a handle that never
            // reads cannot grow its queue without end.
            if (handle.reports.size() > kQueuedReportsPerHandle) handle.reports.pop_front();
          }
        }
        result = long(length);
        error = 0;
      }
    }
    e->cv.notify_all();
    umockdev_ioctl_client_complete(client, result, error);
    return TRUE;
  }

  // Only parks the read, even if a report is already queued; answerLoop() alone decides its
  // outcome, including for an absent device. The added reference keeps the client alive until
  // then.
  static gboolean onRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    auto* e = static_cast<Emulation*>(self);
    const std::string node = umockdev_ioctl_client_get_devnode(client);
    {
      std::lock_guard<std::mutex> lock(e->mutex);
      e->pending.push_back(
          PendingRead{static_cast<UMockdevIoctlClient*>(g_object_ref(client)), node,
                      std::chrono::steady_clock::now() + kReadWait});
    }
    e->cv.notify_all();
    return TRUE;
  }

  static void onConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    auto* e = static_cast<Emulation*>(self);
    std::lock_guard<std::mutex> lock(e->mutex);
    // A second reference for the same client would never be released, since onVanished() drops one
    // per queue entry.
    if (e->queues.count(client)) return;
    g_object_ref(client);
    e->queues[client].node = umockdev_ioctl_client_get_devnode(client);  // reports from now on
  }

  // Releases what a closed handle still holds: the reference of its queue and one for each pending
  // read. Reads already moved into a completion keep their own reference until finish().
  static void onVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    auto* e = static_cast<Emulation*>(self);
    std::lock_guard<std::mutex> lock(e->mutex);
    if (e->queues.erase(client)) g_object_unref(client);
    for (auto it = e->pending.begin(); it != e->pending.end();) {
      if (it->client == client) {
        g_object_unref(it->client);
        it = e->pending.erase(it);
      } else {
        ++it;
      }
    }
  }
};

void runUnderUmockdev(int argc, char** argv) {
  (void)argc;
  // True in the process that the wrapper starts, which ends the re-run after one round.
  if (preloaded()) return;
  std::vector<char*> args;
  std::string wrapper = "umockdev-wrapper";
  args.push_back(wrapper.data());
  // Copies argv from argv[0] on, so the wrapper receives the program and its arguments as the
  // command to run. The closing null pointer below is required by execvp.
  for (char** a = argv; *a; ++a) args.push_back(*a);
  args.push_back(nullptr);
  ::execvp(wrapper.c_str(), args.data());
  // Reached only if execvp failed, as on success it does not return. 127 is the shell's status for
  // a command not found.
  std::perror("umockdev-wrapper");
  std::exit(127);
}

HidTestbed::HidTestbed() : emulation_(std::make_shared<Emulation>()) {
  // Thrown before the test bed and the thread exist, because the destructor does not run for a
  // half-built object.
  if (!preloaded()) throw std::runtime_error("not running under umockdev-wrapper");
  testbed_ = umockdev_testbed_new();
  Emulation* e = emulation_.get();
  // The thread uses a plain pointer, which stays valid because the destructor joins it before
  // emulation_ is released.
  e->answerer = std::thread([e] { e->answerLoop(); });
}

HidTestbed::~HidTestbed() {
  {
    std::lock_guard<std::mutex> lock(emulation_->mutex);
    // Set under the lock, so the answer thread cannot miss it between testing stop and going to
    // sleep.
    emulation_->stop = true;
  }
  emulation_->cv.notify_all();
  emulation_->answerer.join();
  // Handles still listed have had no client-vanished signal, so their queue references are
  // released here, after the answer thread has ended.
  for (auto& entry : emulation_->queues) g_object_unref(entry.first);
  emulation_->queues.clear();
  g_object_unref(testbed_);
}

std::string HidTestbed::addProgrammer(const std::string& serial) {
  Device d;
  d.serial = serial;
  d.name = "QIM Writer";
  d.vendorId = 0x0483;
  d.productId = 0x5750;
  d.programmer = true;
  return add(std::move(d));
}

std::string HidTestbed::addLockedProgrammer(const std::string& serial) {
  Device d;
  d.serial = serial;
  d.name = "QIM Writer";
  d.vendorId = 0x0483;
  d.productId = 0x5750;
  // programmer stays false, so there is no model and no handler for this node, and withModel(),
  // received() and reportsSent() throw std::out_of_range for it.
  d.locked = true;
  return add(std::move(d));
}

std::string HidTestbed::addForeignDevice(uint16_t vendorId, uint16_t productId, const std::string& name) {
  Device d;
  // next_ is read before add() advances it, so the number equals the device's index: "F2" belongs
  // to /dev/hidraw2.
  d.serial = "F" + std::to_string(next_);
  d.name = name;
  d.vendorId = vendorId;
  d.productId = productId;
  return add(std::move(d));
}

std::string HidTestbed::add(Device device) {
  device.index = next_++;
  device.node = format("/dev/hidraw%d", device.index);
  if (device.programmer) {
    std::lock_guard<std::mutex> lock(emulation_->mutex);
    // Creates the entry with a fresh model. It must exist before addToTree() makes the node
    // usable, because the handlers answer ENODEV for nodes they do not find.
    emulation_->programmers[device.node];
  }
  auto owned = std::make_unique<Device>(std::move(device));
  // Stays valid after the move into the map, since the Device itself lives on the heap.
  Device& d = *owned;
  devices_[d.node] = std::move(owned);
  addToTree(d);
  return d.node;
}

// Connects a programmer's node to the Emulation handlers, once per device. Foreign and locked
// devices are skipped and keep a plain node file.
void HidTestbed::attach(Device& d) {
  if (d.attached || !d.programmer) return;
  UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
  Emulation* e = emulation_.get();
  g_signal_connect(handler, "handle-ioctl", G_CALLBACK(Emulation::onIoctl), e);
  g_signal_connect(handler, "handle-write", G_CALLBACK(Emulation::onWrite), e);
  g_signal_connect(handler, "handle-read", G_CALLBACK(Emulation::onRead), e);
  g_signal_connect(handler, "client-connected", G_CALLBACK(Emulation::onConnected), e);
  g_signal_connect(handler, "client-vanished", G_CALLBACK(Emulation::onVanished), e);
  GError* error = nullptr;
  if (!umockdev_testbed_attach_ioctl(testbed_, d.node.c_str(), handler, &error)) {
    // Copied first, because clearing the error frees its text.
    const std::string message = error ? error->message : "attach failed";
    g_clear_error(&error);
    g_object_unref(handler);
    throw std::runtime_error(message);
  }
  // Only this function's reference is dropped; the handler stays in use through the test bed.
  g_object_unref(handler);
  d.attached = true;
}

// Builds the chain of USB device, interface, HID device and hidraw device, each created under the
// path returned for the one before. add() and plug() both come through here, so everything must
// also work a second time for the same names.
void HidTestbed::addToTree(Device& d) {
  // sysfs writes USB ids in lower case, HID ids and names in upper case.
  const std::string vid = hexDigits(d.vendorId, 4, HexCase::Lower);
  const std::string pid = hexDigits(d.productId, 4, HexCase::Lower);
  // HID_ID pads the ids to eight digits, such as 0003:00000483:00005750, while the HID device's
  // name uses four.
  const std::string hidId = "0003:" + hex8(d.vendorId) + ":" + hex8(d.productId);
  const std::string hidName = hidDeviceName(d);
  const std::string usbName = format("1-%d", d.index + 1);
  const std::string devNumbers = format("240:%d", d.index);

  gchar* root = umockdev_testbed_get_root_dir(testbed_);
  // The variable arguments are two lists, attributes and then uevent properties, each made of name
  // and value pairs and closed by its own nullptr.
  gchar* usb = umockdev_testbed_add_device(testbed_, "usb", usbName.c_str(), nullptr,
                                           "idVendor", vid.c_str(), "idProduct", pid.c_str(), "manufacturer", "QIM",
                                           "product", d.name.c_str(), "serial", d.serial.c_str(), nullptr,
                                           "DEVTYPE", "usb_device", nullptr);
  gchar* intf = umockdev_testbed_add_device(testbed_, "usb", (usbName + ":1.0").c_str(), usb,
                                            "bInterfaceNumber", "00", nullptr, "DEVTYPE", "usb_interface", nullptr);
  gchar* hid = umockdev_testbed_add_device(testbed_, "hid", hidName.c_str(), intf, nullptr, "HID_ID", hidId.c_str(),
                                           "HID_NAME", d.name.c_str(), "HID_UNIQ", d.serial.c_str(), nullptr);
  // hidapi reads the ids from <hidraw>/device/uevent; the kernel links
  // "device" to the HID device, umockdev does not. The hidraw device comes
  // last: its arrival is what the watcher hears.
  gchar* hidraw = umockdev_testbed_add_device(testbed_, "hidraw", format("hidraw%d", d.index).c_str(), hid,
                                              "dev", devNumbers.c_str(), nullptr, "DEVNAME", d.node.c_str(),
                                              nullptr);
  // The node file and the link come after the hidraw device's add event
  // (adding the device clears its node). A watcher in this process handles
  // the event only when the test runs its event loop again; programs the
  // test starts see the devices present at their start, and the foreign
  // devices they hear of later they do not open.
  const std::string nodeFile = std::string(root) + d.node;
  if (FILE* f = std::fopen(nodeFile.c_str(), "w")) std::fclose(f);
  // Comes after the file is created, as fopen could not open it for writing with mode 0 as an
  // ordinary user.
  if (d.locked) ::chmod(nodeFile.c_str(), 0);
  attach(d);
  const std::string link = std::string(root) + hidraw + "/device";
  const std::string target = std::string(root) + hid;
  if (::symlink(target.c_str(), link.c_str()) != 0 && errno != EEXIST)
    throw std::runtime_error("cannot link " + link);
  // From here on the device counts as plugged in: unplug() acts only if this path is set, plug()
  // only if it is empty.
  d.usbPath = usb;
  d.hidrawPath = hidraw;
  g_free(usb);
  g_free(intf);
  g_free(hid);
  g_free(hidraw);
  g_free(root);
}

// Marks the programmer absent first, then sends the remove event while the sysfs entries still
// exist, and deletes them last. An unknown node throws std::out_of_range; a device already
// unplugged is left alone.
void HidTestbed::unplug(const std::string& node) {
  Device& d = *devices_.at(node);
  if (d.usbPath.empty()) return;
  {
    std::lock_guard<std::mutex> lock(emulation_->mutex);
    auto p = emulation_->programmers.find(node);
    if (p != emulation_->programmers.end()) {
      p->second.present = false;
      // The model is told of the power loss but not replaced, so what it keeps across one is there
      // after plug().
      p->second.model.powerLoss();
    }
  }
  emulation_->cv.notify_all();  // reads waiting on the device fail now
  umockdev_testbed_uevent(testbed_, d.hidrawPath.c_str(), "remove");
  umockdev_testbed_remove_device(testbed_, d.usbPath.c_str());
  gchar* root = umockdev_testbed_get_root_dir(testbed_);
  const std::string sys = std::string(root) + "/sys";
  ::unlink((std::string(root) + node).c_str());
  // Removing the device leaves its bus and class links behind; the next
  // plug of the same device needs their names.
  const std::string hidName = hidDeviceName(d);
  const std::string usbName = format("1-%d", d.index + 1);
  // Results of unlink are ignored, so a link that is already gone does no harm. The names must
  // match those addToTree() produced.
  for (const std::string& link : {sys + "/bus/usb/devices/" + usbName, sys + "/bus/usb/devices/" + usbName + ":1.0",
                                  sys + "/bus/hid/devices/" + hidName, sys + "/class/hidraw/" + format("hidraw%d", d.index),
                                  sys + "/dev/char/" + format("240:%d", d.index),
                                  std::string(root) + "/dev/.node/" + format("hidraw%d", d.index)})
    ::unlink(link.c_str());
  g_free(root);
  d.usbPath.clear();
  d.hidrawPath.clear();
}

void HidTestbed::plug(const std::string& node) {
  Device& d = *devices_.at(node);
  if (!d.usbPath.empty()) return;
  {
    std::lock_guard<std::mutex> lock(emulation_->mutex);
    auto p = emulation_->programmers.find(node);
    // Set before the tree is rebuilt, so that whoever opens the node on the add event finds a
    // programmer that answers.
    if (p != emulation_->programmers.end()) p->second.present = true;
  }
  addToTree(d);
}

// fn runs with the lock held and must not call other members that take it, such as received() or
// unplug(): the mutex is not recursive and the call would deadlock. It should also be short, since
// frames and reads wait meanwhile.
void HidTestbed::withModel(const std::string& node, const std::function<void(sim::ProgrammerDeviceModel&)>& fn) {
  std::lock_guard<std::mutex> lock(emulation_->mutex);
  fn(emulation_->programmers.at(node).model);
}

// Returns a copy taken under the lock, which later writes do not change. Frames from before an
// unplug are included.
std::vector<sim::OutputReport> HidTestbed::received(const std::string& node) {
  std::lock_guard<std::mutex> lock(emulation_->mutex);
  return emulation_->programmers.at(node).received;
}

// Also counts reports that no open handle received or that were dropped from a full queue.
std::size_t HidTestbed::reportsSent(const std::string& node) {
  std::lock_guard<std::mutex> lock(emulation_->mutex);
  return emulation_->programmers.at(node).sent;
}

// ---------------------------------------------------------------- permissions

namespace {
// The capabilities have the numbers 1 and 2, so the mask is 6. Both lie below 32 and therefore in
// the first of the two data blocks.
constexpr uint32_t kOverrideBits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

// Version 3 of the interface splits the 64 capability bits over two blocks, hence the array of
// two. Pid 0 means the calling thread.
bool capabilities(__user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capget, &header, data) == 0;
}
bool setCapabilities(__user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capset, &header, data) == 0;
}
}  // namespace

// Each early return before the end leaves available_ false, except for the ordinary user, who has
// nothing to drop.
ScopedNoPermissionOverride::ScopedNoPermissionOverride() {
  __user_cap_data_struct data[2]{};
  if (!capabilities(data)) return;
  effective_ = data[0].effective;
  // The permitted set counts too: a thread could raise a capability from there into its effective
  // set at any time.
  if ((data[0].effective & kOverrideBits) == 0 && (data[0].permitted & kOverrideBits) == 0) {
    available_ = true;  // an ordinary user: a node with mode 0 refuses anyway
    return;
  }
  // Programs started from here on must not get the override back at exec.
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
    if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return;
  // The permitted set is left alone, because the destructor can raise the effective bits again
  // only while they are permitted.
  data[0].effective &= ~kOverrideBits;
  data[0].inheritable &= ~kOverrideBits;
  if (!setCapabilities(data)) return;
  restore_ = true;
  available_ = true;
}

// Must run on the thread that constructed the object, since capabilities belong to a thread. Only
// the effective set is put back; the inheritable and bounding sets stay reduced.
ScopedNoPermissionOverride::~ScopedNoPermissionOverride() {
  if (!restore_) return;
  __user_cap_data_struct data[2]{};
  if (!capabilities(data)) return;
  data[0].effective = effective_;
  setCapabilities(data);
}

}  // namespace qim::testing
