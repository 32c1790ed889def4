/*
 * Finds the hash slot of a cluster command and tells which commands a cluster client must refuse.
 * splitFormatted() yields the argument list that commandKeyIndex() and clusterRefusal() take; the
 * argument at the index found is what keySlot() hashes through crc16(). The command tables and the
 * CRC table are constants, so no call leaves state behind for another. The argument lists are
 * views, valid only as long as the bytes they were split from.
 */
#include "slot.h"

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace xqrc {

namespace {

// CRC-16/XMODEM (polynomial 0x1021, initial value 0), the cluster's key hash.
constexpr std::array<uint16_t, 256> makeCrcTable() {
    // Entry i is the CRC of the single byte i, so crc16() can take a whole byte per step. For i =
    // 1 the value 0x0100 reaches 0x8000 after seven shifts; the eighth pushes the top bit out and
    // leaves 0x1021.
    std::array<uint16_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        table[i] = crc;
    }
    return table;
}

constexpr std::array<uint16_t, 256> kCrcTable = makeCrcTable();

// How a command names its key, for the commands where it is not the first
// argument.
enum class KeyAt {
    None,           // no key: any node answers
    Second,         // argv[2]
    Third,          // argv[3]
    AfterNumKeys,   // argv[2] holds the number of keys, the first key follows it
    AfterStreams,   // the first argument after the word STREAMS
    MemoryUsage,    // MEMORY USAGE key; other MEMORY subcommands have none
};

struct KeyRule {
    const char *name;
    KeyAt at;
};

// Names must be in upper case, because equalsUpper() folds only the argument. A command not listed
// is taken to have its key in argv[1], so a keyless command left out would be routed by its first
// argument. Second also serves commands that put a count before their keys: in "ZUNION 2 a b"
// argv[2] is "a".
constexpr KeyRule kKeyRules[] = {
    {"ACL", KeyAt::None},          {"ASKING", KeyAt::None},       {"AUTH", KeyAt::None},
    {"BGREWRITEAOF", KeyAt::None}, {"BGSAVE", KeyAt::None},       {"CLIENT", KeyAt::None},
    {"CLUSTER", KeyAt::None},      {"COMMAND", KeyAt::None},      {"CONFIG", KeyAt::None},
    {"DBSIZE", KeyAt::None},       {"DEBUG", KeyAt::None},        {"DISCARD", KeyAt::None},
    {"ECHO", KeyAt::None},         {"EXEC", KeyAt::None},         {"FAILOVER", KeyAt::None},
    {"FLUSHALL", KeyAt::None},     {"FLUSHDB", KeyAt::None},      {"FUNCTION", KeyAt::None},
    {"HELLO", KeyAt::None},        {"INFO", KeyAt::None},         {"KEYS", KeyAt::None},
    {"LASTSAVE", KeyAt::None},     {"LATENCY", KeyAt::None},      {"LOLWUT", KeyAt::None},
    {"MODULE", KeyAt::None},       {"MONITOR", KeyAt::None},      {"MULTI", KeyAt::None},
    {"PING", KeyAt::None},         {"PSUBSCRIBE", KeyAt::None},   {"PUBLISH", KeyAt::None},
    {"PUBSUB", KeyAt::None},       {"PUNSUBSCRIBE", KeyAt::None}, {"QUIT", KeyAt::None},
    {"RANDOMKEY", KeyAt::None},    {"READONLY", KeyAt::None},     {"READWRITE", KeyAt::None},
    {"RESET", KeyAt::None},        {"ROLE", KeyAt::None},         {"SAVE", KeyAt::None},
    {"SCAN", KeyAt::None},         {"SCRIPT", KeyAt::None},       {"SELECT", KeyAt::None},
    {"SHUTDOWN", KeyAt::None},     {"SLOWLOG", KeyAt::None},      {"SUBSCRIBE", KeyAt::None},
    {"SWAPDB", KeyAt::None},       {"TIME", KeyAt::None},         {"UNSUBSCRIBE", KeyAt::None},
    {"UNWATCH", KeyAt::None},      {"WAIT", KeyAt::None},
    {"BITOP", KeyAt::Second},      {"OBJECT", KeyAt::Second},     {"XGROUP", KeyAt::Second},
    {"XINFO", KeyAt::Second},      {"ZDIFF", KeyAt::Second},      {"ZINTER", KeyAt::Second},
    {"ZINTERCARD", KeyAt::Second}, {"ZUNION", KeyAt::Second},     {"SINTERCARD", KeyAt::Second},
    {"LMPOP", KeyAt::Second},      {"ZMPOP", KeyAt::Second},
    {"BLMPOP", KeyAt::Third},      {"BZMPOP", KeyAt::Third},
    {"EVAL", KeyAt::AfterNumKeys}, {"EVALSHA", KeyAt::AfterNumKeys}, {"EVAL_RO", KeyAt::AfterNumKeys},
    {"EVALSHA_RO", KeyAt::AfterNumKeys}, {"FCALL", KeyAt::AfterNumKeys}, {"FCALL_RO", KeyAt::AfterNumKeys},
    {"XREAD", KeyAt::AfterStreams}, {"XREADGROUP", KeyAt::AfterStreams},
    {"MEMORY", KeyAt::MemoryUsage},
};

// The lengths are compared first, so a prefix does not match. The cast to unsigned char matters
// because toupper() is undefined for negative values other than EOF.
bool equalsUpper(std::string_view arg, const char *upper) {
    size_t n = std::strlen(upper);
    if (arg.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(arg[i])) != upper[i]) return false;
    return true;
}

// Gives -1 when the command is too short to hold the argument its rule names, so the caller may
// use any other result as an index without a bounds check.
int ruleIndex(KeyAt at, const std::vector<std::string_view> &argv) {
    switch (at) {
        case KeyAt::None:
            return -1;
        case KeyAt::Second:
            return argv.size() > 2 ? 2 : -1;
        case KeyAt::Third:
            return argv.size() > 3 ? 3 : -1;
        case KeyAt::AfterNumKeys: {
            if (argv.size() < 4) return -1;
            // A string_view need not be terminated, as strtol requires, hence the copy. "EVAL s 0
            // x" has a count of 0, so x is a plain argument and the result is -1; with a count of
            // 1 it would be the key at index 3.
            std::string count(argv[2]);
            return std::strtol(count.c_str(), nullptr, 10) > 0 ? 3 : -1;
        }
        case KeyAt::AfterStreams:
            // The bound i + 1 < size leaves out a STREAMS in last place, which no key follows. In
            // "XREAD COUNT 5 STREAMS a 0" the word is at 3 and the key at 4.
            for (size_t i = 1; i + 1 < argv.size(); ++i)
                if (equalsUpper(argv[i], "STREAMS")) return static_cast<int>(i + 1);
            return -1;
        case KeyAt::MemoryUsage:
            return argv.size() > 2 && equalsUpper(argv[1], "USAGE") ? 2 : -1;
    }
    return -1;
}

struct Refusal {
    const char *name;
    const char *reason;
};

constexpr const char *kOneNode = "its answer would come from one node only";
constexpr const char *kOwnConnection = "it needs a connection of its own";

constexpr Refusal kRefusals[] = {
    {"KEYS", kOneNode},          {"SCAN", kOneNode},           {"DBSIZE", kOneNode},
    {"RANDOMKEY", kOneNode},     {"FLUSHDB", kOneNode},        {"FLUSHALL", kOneNode},
    {"MULTI", kOwnConnection},   {"EXEC", kOwnConnection},     {"DISCARD", kOwnConnection},
    {"WATCH", kOwnConnection},   {"UNWATCH", kOwnConnection},  {"SUBSCRIBE", kOwnConnection},
    {"PSUBSCRIBE", kOwnConnection}, {"SSUBSCRIBE", kOwnConnection}, {"MONITOR", kOwnConnection},
};

}  // namespace

// Judges by the command name alone, in any letter case. The reason returned is a string constant,
// which the caller must not free.
const char *clusterRefusal(const std::vector<std::string_view> &argv) {
    if (argv.empty()) return nullptr;
    for (const Refusal &r : kRefusals)
        if (equalsUpper(argv[0], r.name)) return r.reason;
    return nullptr;
}

// The top byte of crc, combined with the next data byte, selects the table entry, and the low byte
// moves up. The cast to unsigned char keeps bytes from 0x80 up from being sign-extended. Empty
// input gives 0.
uint16_t crc16(const char *data, size_t len) {
    uint16_t crc = 0;
    for (size_t i = 0; i < len; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ static_cast<unsigned char>(data[i])) & 0xFF]);
    return crc;
}

// "{user}:a" and "{user}:b" both hash "user" and share a slot. Only the first "{" counts: "x{}{a}"
// has nothing between its first braces, so the whole key is hashed. The mask works as a modulo
// because kSlotCount is a power of two.
int keySlot(std::string_view key) {
    size_t open = key.find('{');
    if (open != std::string_view::npos) {
        size_t close = key.find('}', open + 1);
        if (close != std::string_view::npos && close > open + 1) key = key.substr(open + 1, close - open - 1);
    }
    return crc16(key.data(), key.size()) & (kSlotCount - 1);
}

int commandKeyIndex(const std::vector<std::string_view> &argv) {
    if (argv.empty()) return -1;
    for (const KeyRule &rule : kKeyRules)
        if (equalsUpper(argv[0], rule.name)) return ruleIndex(rule.at, argv);
    return argv.size() > 1 ? 1 : -1;
}

// For "*2\r\n$3\r\nGET\r\n$1\r\na\r\n" pos goes from 4 to 8, where GET starts, then to 13, 17 and
// 20, the full length. On failure argv may hold the arguments split so far.
bool splitFormatted(const char *data, size_t len, std::vector<std::string_view> *argv) {
    argv->clear();
    auto readNumber = [&](size_t *pos, char prefix, long *value) {
        if (*pos >= len || data[*pos] != prefix) return false;
        char *end = nullptr;
        *value = std::strtol(data + *pos + 1, &end, 10);
        size_t next = static_cast<size_t>(end - data);
        // The length test comes first, so the two bytes after the number are read only when they
        // lie inside the data.
        if (next + 2 > len || data[next] != '\r' || data[next + 1] != '\n' || *value < 0) return false;
        *pos = next + 2;
        return true;
    };
    size_t pos = 0;
    long count;
    if (!readNumber(&pos, '*', &count)) return false;
    argv->reserve(static_cast<size_t>(count));
    for (long i = 0; i < count; ++i) {
        long n;
        if (!readNumber(&pos, '$', &n) || pos + static_cast<size_t>(n) + 2 > len) return false;
        argv->emplace_back(data + pos, static_cast<size_t>(n));
        pos += static_cast<size_t>(n) + 2;
    }
    // Bytes left over after the last argument make the result false, so data must hold exactly one
    // command.
    return pos == len;
}

}  // namespace xqrc
