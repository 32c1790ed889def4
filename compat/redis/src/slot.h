// Where a command goes in a cluster: the hash slot of a key, and which
// argument of a command is its (first) key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace xqrc {

constexpr int kSlotCount = 16384;

uint16_t crc16(const char *data, size_t len);

// The slot of a key: CRC16 of the key, or of the text between the first "{"
// and the next "}" when that text is not empty, modulo 16384.
int keySlot(std::string_view key);

// The index in argv of the argument that decides the command's slot, or -1
// for a command that has no key and may go to any node.
int commandKeyIndex(const std::vector<std::string_view> &argv);

// Why a cluster client refuses the command ("its answer would come from one
// node only"), or null when it does not: a
// command whose answer would come from one node only (KEYS, SCAN, DBSIZE,
// ...), or one that needs a connection of its own (transactions,
// subscriptions).
const char *clusterRefusal(const std::vector<std::string_view> &argv);

// The arguments of a command in wire form ("*<n>\r\n" and n "$<len>\r\n<bytes>\r\n").
bool splitFormatted(const char *data, size_t len, std::vector<std::string_view> *argv);

}  // namespace xqrc
