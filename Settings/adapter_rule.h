// What makes a capture device an OXA-Pelorn adapter: words its description
// holds. The one rule of the program, which the adapter choice applies to
// the capture library's list and the Linux listing to a link found again:
// beside the seam's types, so that both include it downward.
#pragma once

#include <cstring>

// The class name Windows gives the adapter's USB network function (the
// Linux listing writes it for a link that rndis_host drives), and the
// product's own name.
constexpr const char kRndisDescription[] = "Remote NDIS based Internet Sharing Device";
constexpr const char kProductDescription[] = "VardolinPelorn";

// True when `description` contains either, byte for byte, anywhere.
inline bool DescribesAnAdapter(const char* description) {
  return std::strstr(description, kRndisDescription) != nullptr ||
         std::strstr(description, kProductDescription) != nullptr;
}
