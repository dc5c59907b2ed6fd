/* The least a program can do to reach the settings menu on Linux, as the
 * yardstick for oxapelorn-settings' start-up: load libpcap from the same
 * fixed path, take one device list from it, recognise the adapters by the
 * product's name in the interface name or in the alias the operator gave it,
 * and for each adapter ask the kernel over rtnetlink for that one link, by
 * its interface index (RTM_GETLINK without NLM_F_DUMP), to learn the
 * adapter's hardware address. Then it writes the same list and menu, byte
 * for byte, as the tool and reads the operator's answers.
 *
 * Everything the tool does beyond this (describing every device from sysfs,
 * its own console, a second look at the address of an adapter picked out of
 * several) is what the benchmark puts a price on.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <pcap/pcap.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bare_dialogue.h"

#ifndef BENCH_LIBPCAP_PATH
#error "BENCH_LIBPCAP_PATH must name the libpcap file the tool loads"
#endif

static const char kProduct[] = "VardolinPelorn";

typedef int (*FindAllDevs)(pcap_if_t **, char *);

/* As in the tool, the device list stays until the process ends; held here so
 * that it stays reachable rather than leaked. */
static pcap_if_t *devices;

/* The alias is read only for interfaces whose name does not already say
 * what they are: it is the one other place the operator can name one. */
static int IsAdapter(const char *interface_name) {
  if (strstr(interface_name, kProduct) != NULL) return 1;
  char path[64 + IFNAMSIZ];
  if (snprintf(path, sizeof path, "/sys/class/net/%s/ifalias", interface_name) >=
      (int)sizeof path) {
    return 0;
  }
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char alias[257];
  ssize_t length = read(fd, alias, sizeof alias - 1);
  close(fd);
  if (length <= 0) return 0;
  alias[length] = 0;
  return strstr(alias, kProduct) != NULL;
}

/* One RTM_GETLINK request for the single link `interface_name`, named by its
 * index; copies the link-layer address into `address`. Answers the address's
 * length, 0 when there is none, -1 on failure. */
static int LinkAddress(const char *interface_name, unsigned char address[8]) {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return -1;
  /* The index comes over the same socket: any socket answers SIOCGIFINDEX,
   * so no second one is opened for it. */
  struct ifreq interface;
  memset(&interface, 0, sizeof interface);
  strncpy(interface.ifr_name, interface_name, IFNAMSIZ - 1);
  if (ioctl(fd, SIOCGIFINDEX, &interface) != 0) {
    close(fd);
    return -1;
  }
  struct {
    struct nlmsghdr header;
    struct ifinfomsg info;
  } request;
  memset(&request, 0, sizeof request);
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = 1;
  request.info.ifi_family = AF_UNSPEC;
  request.info.ifi_index = interface.ifr_ifindex;
  struct sockaddr_nl kernel;
  memset(&kernel, 0, sizeof kernel);
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd, &request, sizeof request, 0, (struct sockaddr *)&kernel, sizeof kernel) < 0) {
    close(fd);
    return -1;
  }

  /* One link's message is a few KiB (its statistics and IPv6 facts take
   * most); MSG_TRUNC makes one cut by the buffer show. */
  static unsigned char buffer[32 * 1024];
  ssize_t received = recv(fd, buffer, sizeof buffer, MSG_TRUNC);
  close(fd);
  if (received < (ssize_t)sizeof(struct nlmsghdr) || (size_t)received > sizeof buffer) return -1;
  const struct nlmsghdr *message = (const struct nlmsghdr *)buffer;
  if (message->nlmsg_type != RTM_NEWLINK || message->nlmsg_len > (size_t)received ||
      message->nlmsg_len < NLMSG_LENGTH(sizeof(struct ifinfomsg))) {
    return -1;
  }
  const unsigned char *body = NLMSG_DATA(message);
  const size_t body_length = message->nlmsg_len - NLMSG_HDRLEN;
  size_t at = NLMSG_ALIGN(sizeof(struct ifinfomsg));
  while (at + sizeof(struct rtattr) <= body_length) {
    const struct rtattr *attribute = (const struct rtattr *)(body + at);
    if (attribute->rta_len < sizeof(struct rtattr) || at + attribute->rta_len > body_length) break;
    if (attribute->rta_type == IFLA_ADDRESS) {
      size_t length = attribute->rta_len - RTA_LENGTH(0);
      if (length > 8) length = 8;
      memcpy(address, (const unsigned char *)attribute + RTA_LENGTH(0), length);
      return (int)length;
    }
    at += RTA_ALIGN(attribute->rta_len);
  }
  return 0;
}

static struct Tail AddressTail(const char *interface_name) {
  struct Tail tail = {{0, 0, 0}};
  unsigned char address[8];
  if (LinkAddress(interface_name, address) == 6) {
    tail.bytes[0] = address[3];
    tail.bytes[1] = address[4];
    tail.bytes[2] = address[5];
  }
  return tail;
}

int main(void) {
  fputs("+++  OXAPelorn settings example app (v3)\n\n", stdout);
  void *library = dlopen(BENCH_LIBPCAP_PATH, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    puts("libpcap could not be loaded");
    return 1;
  }
  /* dlsym answers a data pointer; POSIX lets it become a function pointer. */
  FindAllDevs find_all_devs;
  *(void **)(&find_all_devs) = dlsym(library, "pcap_findalldevs");
  if (find_all_devs == NULL) return 1;

  char errbuf[PCAP_ERRBUF_SIZE];
  if (find_all_devs(&devices, errbuf) != 0) {
    puts("Problem reading NIC config");
    return 1;
  }

  struct Listed listed = {NULL, 0, 0};
  for (pcap_if_t *device = devices; device != NULL; device = device->next) {
    if (device->name == NULL || !IsAdapter(device->name)) continue;
    if (!ListAdapter(&listed, AddressTail(device->name))) return 1;
  }
  return FinishDialogue(&listed);
}
