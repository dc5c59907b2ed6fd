// What the capture library stands on under Linux, each a small interface:
// libpcap, which opens a link and sends on it; the kernel, which tells of its
// links and their queues; and sysfs, which shows the device behind a link.
// The program hands in the system's own (libpcap_loader.h, running_kernel.h,
// sysfs.h); a test hands in fakes (Settings/testing/linux/fake_parts.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture_library.h"
#include "platform/linux/link_query.h"
#include "platform/platform.h"

class LinkDepartures;

// libpcap's functions that a Save needs, as libpcap names them without the
// "pcap_" (pcap/pcap.h tells what each answers).
class Libpcap {
 public:
  virtual ~Libpcap() = default;
  virtual pcap_t* Create(const char* device, char* errbuf) = 0;
  virtual int SetSnaplen(pcap_t* handle, int snaplen) = 0;
  virtual int SetPromisc(pcap_t* handle, int promisc) = 0;
  virtual int SetTimeout(pcap_t* handle, int timeout_ms) = 0;
  virtual int SetImmediateMode(pcap_t* handle, int immediate) = 0;
  virtual int Activate(pcap_t* handle) = 0;
  virtual int SendPacket(pcap_t* handle, const unsigned char* bytes, int length) = 0;
  virtual void Close(pcap_t* handle) = 0;
  // pcap_fileno: the socket the handle sends on.
  virtual int Fileno(pcap_t* handle) = 0;
};

// The socket a handle sends on, asked about the one frame sent on it
// (sent_frame.h).
class SendSocket {
 public:
  virtual ~SendSocket() = default;
  // Asks the kernel to report the frames sent on `socket` as they enter the
  // link's queueing layer and as its driver takes them. False when refused.
  virtual bool Follow(int socket) = 0;
  // Brings `frame` up to date: whether the socket's frame is still held
  // below it, and every report waiting.
  virtual void Read(int socket, OwnFrameState* frame) = 0;
  // Whether a packet socket other than `socket` taps every frame sent on
  // the link with `index` (an ETH_P_ALL socket bound to it or to every
  // link: tcpdump, a DHCP client): it holds a copy of the frame, and a
  // driver that copies a frame it finds shared frees ours at once. True
  // when it cannot be told.
  virtual bool TappedByOthers(int socket, uint32_t index) = 0;
};

// What the kernel tells of the links of the namespace, each asked at the
// moment it is needed.
class Kernel {
 public:
  virtual ~Kernel() = default;
  // Every link now, from one dump, in the dump's order. False when no whole
  // dump could be read.
  virtual bool DumpLinks(std::vector<LinkFacts>* links) = 0;
  // The same dump handed to `sink` link by link (link_query.h), for a
  // listing that keeps only a little of each.
  virtual bool ListLinks(LinkSink* sink) = 0;
  // The link with interface index `index` now, with its counters.
  virtual LinkReply QueryLink(uint32_t index, LinkFacts* link) = 0;
  // The state of the link with `index` now, its root queue's included: what
  // a Save reads before the send and while it follows the frame.
  virtual LinkReply ReadLinkState(uint32_t index, LinkState* state) = 0;
  // The name the link with `index` has now; empty when none has it, with
  // errno as the question left it.
  virtual std::string NameOfIndex(uint32_t index) = 0;
  // The index of the link named `name` now; 0 when none is.
  virtual uint32_t IndexOfName(const char* name) = 0;
  // Hands every announcement of a link that left, waiting since the last
  // call, to `departures` (link_watch.h); one that could not be read counts
  // as announcements lost.
  virtual void CatchUp(LinkDepartures* departures) = 0;
};

// The USB device behind a link, as sysfs shows it at one look: what a
// replugged adapter must show again to be taken for the one listed, since
// its hardware address alone is easily borrowed.
struct UsbDevice {
  // A device on the USB bus stands behind the link; the texts below are
  // read all the same from the device the walk stopped at.
  bool on_usb = false;
  std::string vendor_id;   // idVendor, four hexadecimal digits
  std::string product_id;  // idProduct
  std::string serial;      // empty when the device reports none
  std::string manufacturer;
  std::string product;
};

// Every field alike, a missing serial or string included.
inline bool SameUsbDevice(const UsbDevice& a, const UsbDevice& b) {
  return a.on_usb == b.on_usb && a.vendor_id == b.vendor_id && a.product_id == b.product_id &&
         a.serial == b.serial && a.manufacturer == b.manufacturer && a.product == b.product;
}

// What sysfs shows behind a link at one look.
struct DeviceBehind {
  UsbDevice usb;
  // The link's device is driven by rndis_host.
  bool rndis_driver = false;
  // Its driver frees a frame sent only once the device has taken it, where
  // no other socket's tap holds a copy (rndis_host, cdc_eem, cdc_ether, as
  // measured; cdc_ncm copies every frame into its block and frees it at
  // once).
  bool frees_when_taken = false;
  // A file the look needed could not be opened for want of file
  // descriptors or memory (a tight ulimit -n): the device may have more to
  // say of itself than the look found.
  bool ran_short = false;
};

class Sysfs {
 public:
  virtual ~Sysfs() = default;
  // What stands behind `link`, as the dump told of it, now.
  virtual DeviceBehind Look(const LinkFacts& link) = 0;
};

// The description a link is listed with, from the dump's facts and what
// stands behind it: each only when it exists and separated by single
// blanks, the link's name; its alias in parentheses (`ip link set DEV alias
// TEXT`), both as the kernel's dump gave them; the manufacturer and product
// strings of the USB device behind it; and "Remote NDIS based Internet
// Sharing Device" when its driver is rndis_host.
std::string DescribeLink(const LinkFacts& link, const DeviceBehind& device);
// The same written over `text`, whose room a listing keeps from link to
// link.
void DescribeLinkInto(const LinkFacts& link, const DeviceBehind& device, std::string* text);
