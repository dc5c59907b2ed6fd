/* The kernel's own floor of reaching the settings menu on Linux: one
 * RTM_GETLINK dump, asked as the tool asks it (every link, the statistics of
 * the address families left out with RTEXT_FILTER_SKIP_STATS, read 32 KiB at
 * a time), gives every link's index, name, alias and hardware address; an
 * adapter is recognised the way the tool recognises one, by "VardolinPelorn"
 * or "Remote NDIS based Internet Sharing Device" in its description (the
 * interface name, its alias, and for a link with a device behind it the USB
 * strings and the driver, read from sysfs for that link only); the adapters
 * are listed in the dump's order, the order of their interface indexes; then
 * the same list, question and menu as the tool, byte for byte, and the
 * operator's answers.
 *
 * Built static (no dynamic loader, no libpcap): nothing any program that
 * lists links could do less. Built with FLOOR_LIBPCAP_PATH it also loads
 * libpcap from that fixed path the way the tool does (dlopen with RTLD_NOW,
 * the eight functions the tool resolves, each of which a Save needs) and does
 * nothing else with it: the floor of a tool that lists through netlink and
 * keeps libpcap for sending. That build is linked dynamically, as the tool
 * is: a static program cannot load a shared library soundly.
 *
 * Without the filter the kernel adds the IPv6 statistics and more to every
 * link, about 1.5 KiB a link where the tool is answered about 0.8 KiB, and
 * nearly twice the receives: a floor asked that way stood above the tool it
 * measured.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <limits.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef FLOOR_LIBPCAP_PATH
#include <dlfcn.h>
#endif

#include "bare_dialogue.h"

static const char kProduct[] = "VardolinPelorn";
static const char kRndisWords[] = "Remote NDIS based Internet Sharing Device";

#ifdef FLOOR_LIBPCAP_PATH
/* The functions the tool resolves at start-up, in its order, each of which
 * it needs for Save; a library lacking one is as good as none. The tool lists
 * through netlink, so libpcap's own device list is not among them. */
static const char *const kLibpcapFunctions[] = {
    "pcap_create",
    "pcap_set_snaplen",
    "pcap_set_promisc",
    "pcap_set_timeout",
    "pcap_set_immediate_mode",
    "pcap_activate",
    "pcap_sendpacket",
    "pcap_close",
};

static int LoadLibpcap(void) {
  void *library = dlopen(FLOOR_LIBPCAP_PATH, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) return 0;
  for (size_t i = 0; i < sizeof kLibpcapFunctions / sizeof *kLibpcapFunctions; ++i) {
    if (dlsym(library, kLibpcapFunctions[i]) == NULL) return 0;
  }
  return 1;
}
#endif

/* The first line of a sysfs file, or nothing. */
static void ReadLine(const char *path, char *line, size_t room) {
  line[0] = 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t length = read(fd, line, room - 1);
  close(fd);
  if (length <= 0) return;
  line[length] = 0;
  line[strcspn(line, "\n")] = 0;
}

/* For a link with a device behind it: does its USB device's manufacturer or
 * product, or its driver, say it is an adapter? The walk up from the
 * device's directory stops at the first one that has USB strings, as the
 * tool's does. */
static int DeviceSaysAdapter(const char *name) {
  char path[PATH_MAX];
  char target[PATH_MAX];
  snprintf(path, sizeof path, "/sys/class/net/%s/device/driver", name);
  ssize_t length = readlink(path, target, sizeof target - 1);
  if (length > 0) {
    target[length] = 0;
    const char *slash = strrchr(target, '/');
    if (strcmp(slash != NULL ? slash + 1 : target, "rndis_host") == 0) return 1;
  }
  snprintf(path, sizeof path, "/sys/class/net/%s/device", name);
  char *directory = realpath(path, NULL);
  if (directory == NULL) return 0;
  int found = 0;
  /* Up to, not into, /sys itself. */
  while (strlen(directory) > 4) {
    char file[PATH_MAX + 16];
    struct stat facts;
    /* A USB device's directory has these; its interfaces, where the
     * network driver binds, have none. */
    static const char *const kMarks[] = {"idVendor", "manufacturer", "product"};
    int usb = 0;
    for (int i = 0; i < 3 && !usb; ++i) {
      snprintf(file, sizeof file, "%s/%s", directory, kMarks[i]);
      usb = stat(file, &facts) == 0;
    }
    if (usb) {
      char text[256];
      static const char *const kStrings[] = {"manufacturer", "product"};
      for (int i = 0; i < 2 && !found; ++i) {
        snprintf(file, sizeof file, "%s/%s", directory, kStrings[i]);
        ReadLine(file, text, sizeof text);
        found = strstr(text, kProduct) != NULL || strstr(text, kRndisWords) != NULL;
      }
      break;
    }
    *strrchr(directory, '/') = 0;
  }
  free(directory);
  return found;
}

/* One link of the dump: lists it when it is an adapter. 0 without memory. */
static int TakeLink(struct Listed *listed, const struct nlmsghdr *message) {
  if (message->nlmsg_len < NLMSG_LENGTH(sizeof(struct ifinfomsg))) return 1;
  const char *name = NULL;
  const char *alias = NULL;
  const unsigned char *address = NULL;
  size_t address_length = 0;
  int has_device = 0;
  const struct ifinfomsg *info = NLMSG_DATA(message);
  int left = (int)IFLA_PAYLOAD(message);
  for (const struct rtattr *attribute = IFLA_RTA(info); RTA_OK(attribute, left);
       attribute = RTA_NEXT(attribute, left)) {
    const size_t length = RTA_PAYLOAD(attribute);
    const char *data = RTA_DATA(attribute);
    /* Strings are taken only when the kernel ended them within the
     * attribute. */
    switch (attribute->rta_type) {
      case IFLA_IFNAME:
        if (length > 0 && memchr(data, 0, length) != NULL) name = data;
        break;
      case IFLA_IFALIAS:
        if (length > 0 && memchr(data, 0, length) != NULL) alias = data;
        break;
      case IFLA_ADDRESS:
        address = (const unsigned char *)data;
        address_length = length;
        break;
      case IFLA_PARENT_DEV_NAME:
        has_device = 1;
        break;
    }
  }
  if (name == NULL) return 1;
  int adapter =
      strstr(name, kProduct) != NULL || strstr(name, kRndisWords) != NULL ||
      (alias != NULL && (strstr(alias, kProduct) != NULL || strstr(alias, kRndisWords) != NULL));
  if (!adapter && has_device) adapter = DeviceSaysAdapter(name);
  if (!adapter) return 1;
  struct Tail tail = {{0, 0, 0}};
  if (address != NULL && address_length == 6) {
    tail.bytes[0] = address[3];
    tail.bytes[1] = address[4];
    tail.bytes[2] = address[5];
  }
  return ListAdapter(listed, tail);
}

/* The one dump of every link, each adapter listed as its message arrives.
 * 0 when the kernel could not be asked or answered with an error. */
static int ListLinks(struct Listed *listed) {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return 0;
  /* The same 40 bytes the tool sends: header, family header, and the
   * extension mask that leaves every address family's statistics out. */
  struct {
    struct nlmsghdr header;
    struct ifinfomsg info;
    struct rtattr mask_header;
    __u32 mask;
  } request;
  memset(&request, 0, sizeof request);
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.info.ifi_family = AF_UNSPEC;
  request.mask_header.rta_type = IFLA_EXT_MASK;
  request.mask_header.rta_len = RTA_LENGTH(sizeof request.mask);
  request.mask = RTEXT_FILTER_SKIP_STATS;
  struct sockaddr_nl kernel;
  memset(&kernel, 0, sizeof kernel);
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd, &request, sizeof request, 0, (struct sockaddr *)&kernel, sizeof kernel) < 0) {
    close(fd);
    return 0;
  }
  /* The kernel fills each part of a dump up to the largest buffer a receive
   * has offered, at most 32 KiB; MSG_TRUNC makes a cut part show. */
  static unsigned char buffer[32 * 1024];
  for (;;) {
    ssize_t received = recv(fd, buffer, sizeof buffer, MSG_TRUNC);
    if (received <= 0 || (size_t)received > sizeof buffer) break;
    int left = (int)received;
    for (const struct nlmsghdr *message = (const struct nlmsghdr *)buffer; NLMSG_OK(message, left);
         message = NLMSG_NEXT(message, left)) {
      if (message->nlmsg_seq != request.header.nlmsg_seq) continue;
      if (message->nlmsg_type == NLMSG_DONE) {
        close(fd);
        return 1;
      }
      if (message->nlmsg_type == NLMSG_ERROR) break;
      if (message->nlmsg_type == RTM_NEWLINK && !TakeLink(listed, message)) break;
    }
    if (left != 0) break;
  }
  close(fd);
  return 0;
}

int main(void) {
  fputs("+++  OXAPelorn settings example app (v3)\n\n", stdout);
#ifdef FLOOR_LIBPCAP_PATH
  if (!LoadLibpcap()) {
    puts("libpcap could not be loaded");
    return 1;
  }
#endif
  struct Listed listed = {NULL, 0, 0};
  if (!ListLinks(&listed)) {
    puts("Problem reading NIC config");
    return 1;
  }
  return FinishDialogue(&listed);
}
