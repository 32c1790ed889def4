// The cluster client.  It learns which master serves each of the 16384 slots
// from CLUSTER SLOTS, keeps one connection per master (made when first
// needed), and sends each command to the master of its key's slot.  A MOVED
// answer updates the slot (and refreshes the whole table when ours was
// stale) and the command is sent again to the node named; an ASK answer sends
// it once, after ASKING, to the node named, without touching the table.  At
// most kMaxRedirects redirects are followed per command.
//
// Appended commands wait in the output buffer of their node's connection and
// in one queue that remembers their order; replies are taken from the head
// of the queue, so they come back in the order of the appends whatever node
// answers them.  A command is the same: it is appended and the reply at the
// head of the queue is returned, which is its own unless appended commands
// still owe theirs (as on a single connection).
#include "context_internal.h"
#include "format.h"
#include "slot.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr int kMaxRedirects = 5;

struct Node {
    std::string host;
    int port = 0;
    redisContext *conn = nullptr;
    // Counts the connections made to the node; a queued command belongs to
    // the connection it was written on, and finds out by this number whether
    // that connection still exists.
    unsigned long generation = 0;
};

struct Pending {
    Node *node;
    unsigned long generation;
    std::string command;           // in wire form, to be sent again after a redirect
    redisReply *stashed = nullptr;  // read early, to clear the connection for another exchange
    bool hasStash = false;
};

struct Address {
    std::string host;
    int port;
};

}  // namespace

struct xqrcClusterState {
    std::vector<Address> seeds;
    timeval connectTimeout{};
    timeval commandTimeout{};
    std::string username, password;
    bool hasUsername = false, hasPassword = false;
    redisSSLContext *ssl = nullptr;
    bool connected = false;
    bool stale = false;  // a node was lost or said CLUSTERDOWN: refresh the table before the next command

    std::map<std::string, std::unique_ptr<Node>> nodes;  // by "host:port"
    std::array<Node *, xqrc::kSlotCount> slots{};
    std::deque<Pending> queue;

    ~xqrcClusterState() {
        for (Pending &p : queue) xqrc::freeReply(p.stashed);
        for (auto &entry : nodes) xqrc::freeContext(entry.second->conn);
    }
};

namespace xqrc {
namespace {

using Cluster = redisClusterContext;

void clearError(Cluster *cc) {
    cc->err = 0;
    cc->errstr[0] = '\0';
}

void setClusterError(Cluster *cc, int kind, const char *text) {
    cc->err = kind;
    std::snprintf(cc->errstr, sizeof cc->errstr, "%s", text);
}

void copyError(Cluster *cc, const redisContext *c) {
    setClusterError(cc, c->err != 0 ? c->err : REDIS_ERR_OTHER, c->err != 0 ? c->errstr : "Connection failed");
}

bool isSet(const timeval &tv) { return tv.tv_sec != 0 || tv.tv_usec != 0; }

// What bounds each wait for a node: the command time-out, else the connect
// time-out, whichever order they were set in.
const timeval &ioTimeout(const xqrcClusterState *s) {
    return isSet(s->commandTimeout) ? s->commandTimeout : s->connectTimeout;
}

bool parseAddress(std::string text, Address *out) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    std::string host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    char *end = nullptr;
    long port = std::strtol(text.c_str() + colon + 1, &end, 10);
    if (*end != '\0' || port < 1 || port > 65535) return false;
    *out = {host, static_cast<int>(port)};
    return true;
}

Node *nodeFor(xqrcClusterState *s, const std::string &host, int port) {
    std::string key = host + ":" + std::to_string(port);
    auto &slot = s->nodes[key];
    if (!slot) {
        slot = std::make_unique<Node>();
        slot->host = host;
        slot->port = port;
    }
    return slot.get();
}

// Forgets a node's connection; commands still queued on it will fail.
void dropConnection(Node *n) {
    freeContext(n->conn);
    n->conn = nullptr;
}

// A new connection with the cluster's time-outs, TLS and credentials.
redisContext *openConnection(Cluster *cc, const std::string &host, int port) {
    xqrcClusterState *s = cc->state;
    redisContext *c = connectTcp(host.c_str(), port, s->connectTimeout);
    if (c == nullptr) {
        setClusterError(cc, REDIS_ERR_OOM, "Out of memory");
        return nullptr;
    }
    auto fail = [&]() -> redisContext * {
        copyError(cc, c);
        freeContext(c);
        return nullptr;
    };
    if (c->err != 0) return fail();
    if (isSet(ioTimeout(s)) && xqrcSetTimeout(c, ioTimeout(s)) != REDIS_OK) return fail();
    if (s->ssl != nullptr && xqrcInitiateSSLWithContext(c, s->ssl) != REDIS_OK) return fail();
    if (s->hasPassword) {
        const char *argv[3];
        int argc = 0;
        argv[argc++] = "AUTH";
        if (s->hasUsername) argv[argc++] = s->username.c_str();
        argv[argc++] = s->password.c_str();
        std::string auth;
        appendArgv(auth, argc, argv, nullptr);
        redisReply *reply = nullptr;
        if (!appendFormatted(c, auth.data(), auth.size()) || readReply(c, &reply) != REDIS_OK) return fail();
        if (reply->type == REDIS_REPLY_ERROR) {
            setError(c, REDIS_ERR_OTHER, reply->str);
            freeReply(reply);
            return fail();
        }
        freeReply(reply);
    }
    return c;
}

bool ensureConnection(Cluster *cc, Node *n) {
    if (n->conn != nullptr && !n->conn->state->broken) return true;
    dropConnection(n);
    n->conn = openConnection(cc, n->host, n->port);
    if (n->conn == nullptr) return false;
    ++n->generation;
    return true;
}

bool isRedirect(const redisReply *r, const char *word) {
    size_t n = std::strlen(word);
    return r->type == REDIS_REPLY_ERROR && r->len > n && std::strncmp(r->str, word, n) == 0 && r->str[n] == ' ';
}

// "MOVED <slot> <host>:<port>" or "ASK ...": an empty host means the host of
// the node that answered.
bool parseRedirect(const redisReply *r, const Node *from, int *slot, Address *target) {
    const char *p = std::strchr(r->str, ' ');
    char *end = nullptr;
    long value = std::strtol(p + 1, &end, 10);
    if (end == p + 1 || *end != ' ' || value < 0 || value >= kSlotCount) return false;
    std::string address(end + 1);
    if (!address.empty() && address.front() == ':') address = from->host + address;
    if (!parseAddress(address, target)) return false;
    *slot = static_cast<int>(value);
    return true;
}

// Fills the slot table from a CLUSTER SLOTS reply.
bool loadSlots(xqrcClusterState *s, const redisReply *r, const std::string &askedHost) {
    if (r->type != REDIS_REPLY_ARRAY) return false;
    std::array<Node *, kSlotCount> table{};
    for (size_t i = 0; i < r->elements; ++i) {
        const redisReply *range = r->element[i];
        if (range->type != REDIS_REPLY_ARRAY || range->elements < 3) return false;
        const redisReply *first = range->element[0], *last = range->element[1], *master = range->element[2];
        if (first->type != REDIS_REPLY_INTEGER || last->type != REDIS_REPLY_INTEGER || first->integer < 0 ||
            last->integer >= kSlotCount || first->integer > last->integer)
            return false;
        if (master->type != REDIS_REPLY_ARRAY || master->elements < 2 ||
            master->element[0]->type != REDIS_REPLY_STRING || master->element[1]->type != REDIS_REPLY_INTEGER)
            return false;
        std::string host(master->element[0]->str, master->element[0]->len);
        if (host == "?") continue;  // the node does not know its address; the slot stays unmapped
        if (host.empty()) host = askedHost;
        Node *n = nodeFor(s, host, static_cast<int>(master->element[1]->integer));
        for (long long slot = first->integer; slot <= last->integer; ++slot) table[slot] = n;
        // Replicas are not routed to, but are asked for the table when the
        // master is gone.
        for (size_t j = 3; j < range->elements; ++j) {
            const redisReply *replica = range->element[j];
            if (replica->type != REDIS_REPLY_ARRAY || replica->elements < 2 ||
                replica->element[0]->type != REDIS_REPLY_STRING || replica->element[1]->type != REDIS_REPLY_INTEGER)
                continue;
            std::string replicaHost(replica->element[0]->str, replica->element[0]->len);
            if (replicaHost == "?") continue;
            nodeFor(s, replicaHost.empty() ? askedHost : replicaHost, static_cast<int>(replica->element[1]->integer));
        }
    }
    s->slots = table;
    return true;
}

Node *anyNode(xqrcClusterState *s) {
    for (Node *n : s->slots)
        if (n != nullptr) return n;
    return s->nodes.empty() ? nullptr : s->nodes.begin()->second.get();
}

Node *route(xqrcClusterState *s, const std::vector<std::string_view> &argv) {
    int index = commandKeyIndex(argv);
    Node *n = index >= 0 ? s->slots[keySlot(argv[index])] : nullptr;
    return n != nullptr ? n : anyNode(s);
}

// Reads, into their queue entries, the replies that node n's connection owes
// to queued commands, so that the connection can carry another exchange.
bool stashOwedReplies(Cluster *cc, Node *n) {
    for (Pending &p : cc->state->queue) {
        if (p.node != n || p.generation != n->generation || p.hasStash) continue;
        if (readReply(n->conn, &p.stashed) != REDIS_OK) {
            copyError(cc, n->conn);
            dropConnection(n);
            return false;
        }
        p.hasStash = true;
    }
    return true;
}

// Sends `payload` (one or more commands in wire form) to node n outside the
// queue and returns the last of its `replies` replies.
redisReply *exchange(Cluster *cc, Node *n, const std::string &payload, int replies) {
    if (!ensureConnection(cc, n) || !stashOwedReplies(cc, n)) return nullptr;
    if (!appendFormatted(n->conn, payload.data(), payload.size())) {
        copyError(cc, n->conn);
        return nullptr;
    }
    redisReply *last = nullptr;
    for (int i = 0; i < replies; ++i) {
        freeReply(last);
        last = nullptr;
        if (readReply(n->conn, &last) != REDIS_OK) {
            copyError(cc, n->conn);
            dropConnection(n);
            return nullptr;
        }
    }
    return last;
}

std::string wireCommand(const char *word1, const char *word2 = nullptr) {
    const char *argv[2] = {word1, word2};
    std::string wire;
    appendArgv(wire, word2 != nullptr ? 2 : 1, argv, nullptr);
    return wire;
}

bool refreshSlots(Cluster *cc, Node *from) {
    redisReply *r = exchange(cc, from, wireCommand("CLUSTER", "SLOTS"), 1);
    if (r != nullptr && r->type == REDIS_REPLY_ERROR) setClusterError(cc, REDIS_ERR_OTHER, r->str);
    bool ok = r != nullptr && loadSlots(cc->state, r, from->host);
    freeReply(r);
    return ok;
}

// Loads the slot table from the first node that gives one: the masters of
// the table we have, then every other node known (the replicas), then the
// seeds, `last` (one that just failed) at the end.  A seed comes last because
// it is only where the cluster was first found: it may be the node that
// failed.  On failure the old table stays and cc says why the last node
// failed.
bool refreshFromAnyNode(Cluster *cc, Node *last = nullptr) {
    xqrcClusterState *s = cc->state;
    std::vector<Node *> candidates;
    auto add = [&](Node *n) {
        if (n != last && std::find(candidates.begin(), candidates.end(), n) == candidates.end())
            candidates.push_back(n);
    };
    for (Node *master : s->slots)
        if (master != nullptr) add(master);
    for (auto &entry : s->nodes) add(entry.second.get());
    for (const Address &seed : s->seeds) add(nodeFor(s, seed.host, seed.port));
    if (last != nullptr) candidates.push_back(last);
    for (Node *n : candidates) {
        clearError(cc);
        if (refreshSlots(cc, n)) {
            s->stale = false;
            clearError(cc);
            return true;
        }
        if (cc->err == 0) setClusterError(cc, REDIS_ERR_OTHER, "Unexpected answer to CLUSTER SLOTS");
    }
    return false;
}

int connectCluster(Cluster *cc) {
    xqrcClusterState *s = cc->state;
    if (s->seeds.empty()) {
        setClusterError(cc, REDIS_ERR_OTHER, "No node to connect to");
        return REDIS_ERR;
    }
    for (Pending &p : s->queue) freeReply(p.stashed);
    s->queue.clear();
    for (auto &entry : s->nodes) dropConnection(entry.second.get());
    if (!refreshFromAnyNode(cc)) return REDIS_ERR;
    s->connected = true;
    return REDIS_OK;
}

int appendCommand(Cluster *cc, const FormattedCommand &cmd) {
    xqrcClusterState *s = cc->state;
    if (!s->connected) {
        setClusterError(cc, REDIS_ERR_OTHER, "Not connected");
        return REDIS_ERR;
    }
    std::vector<std::string_view> argv;
    if (cmd.argumentCount() <= 0 || !splitFormatted(cmd.data(), cmd.size(), &argv) || argv.empty()) {
        setClusterError(cc, REDIS_ERR_OTHER, "Empty command");
        return REDIS_ERR;
    }
    if (const char *refusal = clusterRefusal(argv)) {
        setClusterError(cc, REDIS_ERR_OTHER, (std::string(argv[0]) + " is refused on a cluster: " + refusal).c_str());
        return REDIS_ERR;
    }
    if (s->stale) {
        refreshFromAnyNode(cc);  // best effort: the old table may still serve
        clearError(cc);
    }
    Node *n = route(s, argv);
    if (n != nullptr && !ensureConnection(cc, n)) {
        // The node may be gone, its slots served by another now.
        const int err = cc->err;
        const std::string errstr = cc->errstr;
        Node *failed = n;
        n = refreshFromAnyNode(cc, failed) ? route(s, argv) : nullptr;
        if (n == failed || (n != nullptr && !ensureConnection(cc, n))) n = nullptr;
        if (n == nullptr) {
            s->stale = true;
            setClusterError(cc, err, errstr.c_str());
            return REDIS_ERR;
        }
        clearError(cc);
    }
    if (n == nullptr) {
        setClusterError(cc, REDIS_ERR_OTHER, "No node serves the command's slot");
        return REDIS_ERR;
    }
    Pending p{n, n->generation, std::string(cmd.data(), cmd.size())};
    if (!appendFormatted(n->conn, cmd.data(), cmd.size())) {
        copyError(cc, n->conn);
        return REDIS_ERR;
    }
    s->queue.push_back(std::move(p));
    return REDIS_OK;
}

// Writes what every connection has waiting, so that all nodes work on their
// share of a pipeline while we read the first reply.
void flushAll(xqrcClusterState *s) {
    for (auto &entry : s->nodes) {
        Node *n = entry.second.get();
        if (n->conn != nullptr && hasPendingOutput(n->conn) && flushOutput(n->conn) != REDIS_OK) dropConnection(n);
    }
}

int takeReply(Cluster *cc, redisReply **out) {
    xqrcClusterState *s = cc->state;
    *out = nullptr;
    if (s->queue.empty()) {
        setClusterError(cc, REDIS_ERR_OTHER, "No reply is pending");
        return REDIS_ERR;
    }
    flushAll(s);
    Pending head = std::move(s->queue.front());
    s->queue.pop_front();
    Node *node = head.node;

    redisReply *reply = nullptr;
    if (head.hasStash) {
        reply = head.stashed;
    } else if (node->conn == nullptr || head.generation != node->generation) {
        setClusterError(cc, REDIS_ERR_IO, "The connection that carried the command was lost");
        s->stale = true;
        return REDIS_ERR;
    } else if (readReply(node->conn, &reply) != REDIS_OK) {
        copyError(cc, node->conn);
        dropConnection(node);
        s->stale = true;
        return REDIS_ERR;
    }
    if (reply->type == REDIS_REPLY_ERROR && std::strncmp(reply->str, "CLUSTERDOWN", 11) == 0) s->stale = true;

    for (int redirects = 0;; ++redirects) {
        const bool moved = isRedirect(reply, "MOVED");
        const bool ask = !moved && isRedirect(reply, "ASK");
        if (!moved && !ask) break;
        int slot;
        Address target;
        if (!parseRedirect(reply, node, &slot, &target)) break;  // hand the error on as it came
        if (redirects == kMaxRedirects) {
            freeReply(reply);
            setClusterError(cc, REDIS_ERR_OTHER, "Too many cluster redirects");
            return REDIS_ERR;
        }
        freeReply(reply);
        Node *to = nodeFor(s, target.host, target.port);
        std::string payload;
        if (moved) {
            if (s->slots[slot] != to) {
                s->slots[slot] = to;
                refreshSlots(cc, to);  // best effort: the slot itself is already right
                clearError(cc);
            }
            payload = head.command;
        } else {
            payload = wireCommand("ASKING") + head.command;
        }
        reply = exchange(cc, to, payload, ask ? 2 : 1);
        if (reply == nullptr) {
            s->stale = true;
            return REDIS_ERR;
        }
        node = to;
    }
    *out = reply;
    return REDIS_OK;
}

template <class F>
int guarded(Cluster *cc, F f) {
    if (cc == nullptr || cc->state == nullptr) return REDIS_ERR;
    clearError(cc);
    try {
        return f();
    } catch (const std::bad_alloc &) {
        setClusterError(cc, REDIS_ERR_OOM, "Out of memory");
        return REDIS_ERR;
    }
}

bool nonNegative(const timeval &tv) { return tv.tv_sec >= 0 && tv.tv_usec >= 0; }

// Gives every open connection the time-out now in force.
int applyIoTimeout(Cluster *cc) {
    for (auto &entry : cc->state->nodes) {
        Node *n = entry.second.get();
        if (n->conn != nullptr && xqrcSetTimeout(n->conn, ioTimeout(cc->state)) != REDIS_OK) {
            copyError(cc, n->conn);
            return REDIS_ERR;
        }
    }
    return REDIS_OK;
}

}  // namespace
}  // namespace xqrc

using namespace xqrc;

extern "C" {

redisClusterContext *xqrcClusterContextInit(void) {
    auto *cc = new (std::nothrow) redisClusterContext{};
    if (cc == nullptr) return nullptr;
    cc->state = new (std::nothrow) xqrcClusterState;
    if (cc->state == nullptr) {
        delete cc;
        return nullptr;
    }
    return cc;
}

void xqrcClusterFree(redisClusterContext *cc) {
    if (cc == nullptr) return;
    delete cc->state;
    delete cc;
}

int xqrcClusterSetOptionAddNodes(redisClusterContext *cc, const char *addrs) {
    return guarded(cc, [&] {
        if (addrs == nullptr) {
            setClusterError(cc, REDIS_ERR_OTHER, "No node addresses");
            return REDIS_ERR;
        }
        std::string list(addrs);
        std::vector<Address> parsed;
        for (size_t start = 0; start <= list.size();) {
            size_t comma = list.find(',', start);
            if (comma == std::string::npos) comma = list.size();
            Address a;
            if (!parseAddress(list.substr(start, comma - start), &a)) {
                setClusterError(cc, REDIS_ERR_OTHER, "Invalid node address");
                return REDIS_ERR;
            }
            parsed.push_back(a);
            start = comma + 1;
        }
        cc->state->seeds.insert(cc->state->seeds.end(), parsed.begin(), parsed.end());
        return REDIS_OK;
    });
}

int xqrcClusterSetOptionConnectTimeout(redisClusterContext *cc, const struct timeval tv) {
    return guarded(cc, [&] {
        if (!nonNegative(tv)) return REDIS_ERR;
        cc->state->connectTimeout = tv;
        return applyIoTimeout(cc);
    });
}

int xqrcClusterSetOptionTimeout(redisClusterContext *cc, const struct timeval tv) {
    return guarded(cc, [&] {
        if (!nonNegative(tv)) return REDIS_ERR;
        cc->state->commandTimeout = tv;
        return applyIoTimeout(cc);
    });
}

int xqrcClusterSetOptionUsername(redisClusterContext *cc, const char *username) {
    return guarded(cc, [&] {
        cc->state->hasUsername = username != nullptr;
        cc->state->username = username != nullptr ? username : "";
        return REDIS_OK;
    });
}

int xqrcClusterSetOptionPassword(redisClusterContext *cc, const char *password) {
    return guarded(cc, [&] {
        cc->state->hasPassword = password != nullptr;
        cc->state->password = password != nullptr ? password : "";
        return REDIS_OK;
    });
}

int xqrcClusterSetOptionRouteUseSlots(redisClusterContext *cc) {
    // Routing always follows CLUSTER SLOTS.
    return guarded(cc, [] { return REDIS_OK; });
}

int xqrcClusterSetOptionEnableSSL(redisClusterContext *cc, redisSSLContext *ssl) {
    return guarded(cc, [&] {
        if (ssl == nullptr) return REDIS_ERR;
        cc->state->ssl = ssl;
        return REDIS_OK;
    });
}

int xqrcClusterConnect2(redisClusterContext *cc) {
    return guarded(cc, [&] { return connectCluster(cc); });
}

int xqrcClusterAppendCommandArgv(redisClusterContext *cc, int argc, const char **argv, const size_t *argvlen) {
    return guarded(cc, [&] {
        FormattedCommand cmd;
        if (FormatResult r = cmd.formatArgv(argc, argv, argvlen); r != FormatResult::Ok) {
            setClusterError(cc, REDIS_ERR_OTHER, formatErrorText(r));
            return REDIS_ERR;
        }
        return appendCommand(cc, cmd);
    });
}

static int clusterAppendV(redisClusterContext *cc, const char *format, va_list ap) {
    return guarded(cc, [&] {
        FormattedCommand cmd;
        if (FormatResult r = cmd.format(format, ap); r != FormatResult::Ok) {
            setClusterError(cc, REDIS_ERR_OTHER, formatErrorText(r));
            return REDIS_ERR;
        }
        return appendCommand(cc, cmd);
    });
}

int xqrcClusterAppendCommand(redisClusterContext *cc, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int rc = clusterAppendV(cc, format, ap);
    va_end(ap);
    return rc;
}

int xqrcClusterGetReply(redisClusterContext *cc, void **reply) {
    if (reply != nullptr) *reply = nullptr;
    redisReply *r = nullptr;
    int rc = guarded(cc, [&] { return takeReply(cc, &r); });
    if (rc != REDIS_OK) return rc;
    if (reply != nullptr)
        *reply = r;
    else
        freeReply(r);
    return REDIS_OK;
}

void *xqrcClusterCommand(redisClusterContext *cc, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int rc = clusterAppendV(cc, format, ap);
    va_end(ap);
    if (rc != REDIS_OK) return nullptr;
    void *reply = nullptr;
    return xqrcClusterGetReply(cc, &reply) == REDIS_OK ? reply : nullptr;
}

}  // extern "C"
