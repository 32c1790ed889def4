// Connecting an instance to one node or to a cluster (with TLS, AUTH and a
// logical database), reconnecting, selecting a database, disconnecting, and
// the command frame that every command runs in.
#include <cstdio>
#include <cstring>

#include "redisguard.h"

using namespace xq;
using namespace redis;

namespace {

constexpr struct timeval kDefaultConnectTimeout = {1, 500000};
// host, ':', port and NUL.
constexpr size_t kNodeAddressBytes = 1031;

const char* orNull(const char* s) { return s ? s : "(null)"; }

XQStatus selectDB(RedisInstance* inst, XQJnl* jnl, int32_t db, bool mayReconnect);

// The TLS context, made on the first TLS connect and kept by the instance.
XQStatus makeTLSContext(RedisInstance* inst, XQJnl* jnl) {
  static const char* const N = "redisInstConnect";
  redisInitOpenSSL();
  XQLogger* lg = inst->logger;
  XQ_LOG(lg, XQ_LOG_TRACE, "cacert_filename = %hs", orNull(inst->caCert.utf8));
  XQ_LOG(lg, XQ_LOG_TRACE, "capath = %hs", orNull(inst->trustedCertPath.utf8));
  XQ_LOG(lg, XQ_LOG_TRACE, "cert_filename = %hs", orNull(inst->clientCertFile.utf8));
  XQ_LOG(lg, XQ_LOG_TRACE, "private_key_filename = %hs", orNull(inst->clientPrivKeyFile.utf8));
  XQ_LOG(lg, XQ_LOG_TRACE, "server_name = %hs", orNull(inst->serverDomain.utf8));
  // Without a server name the client checks the certificate against the
  // host it connects to.
  redisSSLOptions options{};
  options.cacert_filename = inst->caCert.utf8;
  options.capath = inst->trustedCertPath.utf8;
  options.cert_filename = inst->clientCertFile.utf8;
  options.private_key_filename = inst->clientPrivKeyFile.utf8;
  options.server_name = inst->serverDomain.utf8;
  options.verify_mode = REDIS_SSL_VERIFY_PEER;
  redisSSLContextError error = REDIS_SSL_CTX_NONE;
  inst->sslContext = redisCreateSSLContextWithOptions(&options, &error);
  if (error != REDIS_SSL_CTX_NONE)
    XQ_REPORT(lg, jnl, REDIS_ERROR_TEXT, N, "redisCreateSSLContextWithOptions", redisSSLContextGetError(error));
  if (!inst->sslContext) {
    XQ_REPORT(lg, jnl, REDIS_TLS_CONTEXT_FAILED);
    return REDIS_TLS_CONTEXT_FAILED;
  }
  return 0;
}

void reportContextError(RedisInstance* inst, XQJnl* jnl, int err, const char* errstr) {
  XQ_REPORT(inst->logger, jnl, REDIS_CONNECTION_ERROR, inst->host, inst->port, err, errstr);
}

XQStatus connectCluster(RedisInstance* inst, XQJnl* jnl, redisClusterContext** building) {
  static const char* const N = "redisInstConnect";
  redisClusterContext* cc = redisClusterContextInit();
  *building = cc;
  if (!cc) return REDIS_CONNECT_FAILED;
  if (cc->err) {
    reportContextError(inst, jnl, cc->err, cc->errstr);
    return REDIS_CONNECT_FAILED;
  }
  char address[kNodeAddressBytes] = {};
  const int n = std::snprintf(address, sizeof address, "%s:%d", inst->host, inst->port);
  if (n < 0 || static_cast<size_t>(n) >= sizeof address) {
    // The address would not fit: the host came from an option without a limit.
    XQ_REPORT(inst->logger, jnl, REDIS_HOST_TOO_LONG);
    return REDIS_CONNECT_FAILED;
  }
  int rc = redisClusterSetOptionAddNodes(cc, address);
  if (rc == 0) rc = redisClusterSetOptionConnectTimeout(cc, inst->connectTimeout);
  if (rc == 0) rc = redisClusterSetOptionUsername(cc, inst->authUser);
  if (rc == 0) rc = redisClusterSetOptionPassword(cc, inst->authPass);
  if (rc == 0) rc = redisClusterSetOptionRouteUseSlots(cc);
  if (rc == 0 && (inst->flags & REDIS_TLS_ON) && inst->sslContext)
    rc = redisClusterSetOptionEnableSSL(cc, inst->sslContext);
  if (rc == 0) rc = redisClusterConnect2(cc);
  if (rc != 0 || cc->err) {
    reportContextError(inst, jnl, cc->err, cc->errstr);
    return REDIS_CONNECT_FAILED;
  }
  rc = redisClusterSetOptionTimeout(cc, inst->commandTimeout);
  if (rc != 0) {
    XQ_REPORT(inst->logger, jnl, REDIS_STEP_STATUS, N, "redisClusterSetOptionTimeout", rc);
    return REDIS_CONNECT_FAILED;
  }
  XQ_LOG(inst->logger, XQ_LOG_TRACE, "Instance(0x%p) established a connection, host:%hs, port:%d.", inst,
         inst->host, inst->port);
  return 0;
}

// One command that connecting sends, under the guard; the reply goes to
// *reply (null when none came or the call did not run).
Guarded connectCommand(RedisInstance* inst, XQJnl* jnl, redisReply** reply, const char* format,
                       const char* a = nullptr, const char* b = nullptr) {
  *reply = nullptr;
  redisContext* c = inst->nodeContext;
  return guarded(inst, jnl, kCommandLabel, "redisInstConnect",
                 [&] { *reply = static_cast<redisReply*>(redisCommand(c, format, a, b)); });
}

XQStatus authenticate(RedisInstance* inst, XQJnl* jnl) {
  if (!inst->authPass) return 0;  // a user without a password sends nothing
  const bool withUser = inst->authUser != nullptr;
  redisReply* reply = nullptr;
  const Guarded g = withUser ? connectCommand(inst, jnl, &reply, "AUTH %s %s", inst->authUser, inst->authPass)
                             : connectCommand(inst, jnl, &reply, "AUTH %s", inst->authPass);
  XQStatus status = g.status;
  if (g.outcome == Outcome::NotMade && status == 0) status = REDIS_STEP_FAILED;
  if (g.outcome == Outcome::Made) {
    if (!reply) {
      XQ_REPORT(inst->logger, jnl, REDIS_NO_REPLY, "AUTH", "redisInstConnect");
      status = REDIS_AUTH_FAILED;
    } else if (reply->type == REDIS_REPLY_ERROR) {
      if (replyText(reply))
        XQ_REPORT(inst->logger, jnl, REDIS_ERROR_TEXT, "redisCommand", "AUTH", reply->str);
      else
        XQ_REPORT(inst->logger, jnl, REDIS_STEP_FAILED, "redisCommand", "AUTH");
      status = REDIS_AUTH_FAILED;
    } else if (replyText(reply)) {
      if (withUser)
        XQ_LOG(inst->logger, XQ_LOG_TRACE, "AUTH command reply: %hs", reply->str);
      else
        XQ_LOG(inst->logger, XQ_LOG_TRACE, "AUTH <pass> command reply: %hs", reply->str);
    }
  }
  if (reply) freeReplyObject(reply);
  if (status != 0) XQ_REPORT(inst->logger, jnl, REDIS_AUTH_FAILED);
  return status;
}

// PING and INFO tell about the connection in the log; whatever they meet,
// the connect's status stays as it is.
void diagnostics(RedisInstance* inst, XQJnl* jnl) {
  static const char* const N = "redisInstConnect";
  XQLogger* lg = inst->logger;
  redisReply* reply = nullptr;
  if (logEnabled(lg, XQ_LOG_TRACE)) {
    const Guarded g = connectCommand(inst, jnl, &reply, "PING");
    if (g.outcome == Outcome::Made) {
      if (inst->nodeContext->err)
        XQ_LOG_STATUS(lg, XQ_LOG_ERROR, REDIS_ERROR_TEXT, N, "PING", inst->nodeContext->errstr);
      else if (!reply)
        XQ_LOG_STATUS(lg, XQ_LOG_ERROR, REDIS_NO_REPLY, "PING", N);
      else if (reply->type == REDIS_REPLY_ERROR && replyText(reply))
        XQ_LOG_STATUS(lg, XQ_LOG_ERROR, REDIS_ERROR_TEXT, N, "PING", reply->str);
      else if (reply->type == REDIS_REPLY_ERROR)
        XQ_LOG_STATUS(lg, XQ_LOG_ERROR, REDIS_STEP_FAILED, N, "PING");
      else if (replyText(reply))
        XQ_LOG(lg, XQ_LOG_TRACE, "PING command reply: %hs", reply->str);
    }
    if (reply) freeReplyObject(reply);
    reply = nullptr;
  }
  if (logEnabled(lg, XQ_LOG_FINER) && inst->nodeContext) {
    const Guarded g = connectCommand(inst, jnl, &reply, "INFO");
    if (g.outcome == Outcome::Made) {
      if (inst->nodeContext->err || !reply || reply->type != REDIS_REPLY_STRING)
        XQ_LOG_STATUS(lg, XQ_LOG_ERROR, REDIS_STEP_FAILED, N, "INFO");
      else if (replyText(reply))
        XQ_LOG(lg, XQ_LOG_FINER, "INFO command reply: %hs", reply->str);
    }
    if (reply) freeReplyObject(reply);
  }
}

XQStatus connectNode(RedisInstance* inst, XQJnl* jnl) {
  static const char* const N = "redisInstConnect";
  inst->nodeContext = redisConnectWithTimeout(inst->host, inst->port, inst->connectTimeout);
  redisContext* c = inst->nodeContext;
  if (!c) return REDIS_CONNECT_FAILED;
  if (c->err) {
    reportContextError(inst, jnl, c->err, c->errstr);
    return REDIS_CONNECT_FAILED;
  }
  if (int rc = redisSetTimeout(c, inst->commandTimeout)) {
    XQ_REPORT(inst->logger, jnl, REDIS_STEP_STATUS, N, "redisSetTimeout", rc);
    return REDIS_CONNECT_FAILED;
  }
  XQ_LOG(inst->logger, XQ_LOG_TRACE, "Instance(0x%p) established a connection, host:%hs, port:%d.", inst,
         inst->host, inst->port);
  if (!(inst->flags & REDIS_SINGLE_NODE)) return 0;

  if (inst->sslContext && (inst->flags & REDIS_TLS_ON)) {
    if (int rc = redisInitiateSSLWithContext(c, inst->sslContext)) {
      XQ_REPORT(inst->logger, jnl, REDIS_STEP_STATUS, N, "redisInitiateSSLWithContext", rc);
      reportContextError(inst, jnl, c->err, c->errstr);
      XQ_REPORT(inst->logger, jnl, REDIS_TLS_HANDSHAKE_FAILED);
      return REDIS_TLS_HANDSHAKE_FAILED;
    }
    XQ_LOG(inst->logger, XQ_LOG_TRACE, "Instance(0x%p) negotiated TLS, host:%hs, port:%d.", inst, inst->host,
           inst->port);
  }
  if (XQStatus st = authenticate(inst, jnl)) return st;
  if (inst->logicalDB > 0) {
    if (XQStatus st = selectDB(inst, jnl, inst->logicalDB, false)) {
      XQ_REPORT(inst->logger, jnl, REDIS_STEP_STATUS, N, "redisInstSelectDB", st);
      return st;
    }
    XQ_LOG_STATUS(inst->logger, XQ_LOG_TRACE, REDIS_DB_SELECTED, inst->logicalDB);
  }
  diagnostics(inst, jnl);
  return 0;
}

XQStatus selectDB(RedisInstance* inst, XQJnl* jnl, int32_t db, bool mayReconnect) {
  Frame f(inst, jnl, "redisInstSelectDB", "SELECT", REDIS_BAD_DB, mayReconnect);
  if (inst->flags & REDIS_CLUSTER) {
    XQ_REPORT(inst->logger, jnl, REDIS_CLUSTER_NO_SELECT, "SELECT");
    return f.fail(REDIS_CLUSTER_DB_REFUSED);
  }
  if (db < -1) {
    XQ_REPORT(inst->logger, jnl, REDIS_BAD_DB);
    return f.fail(REDIS_BAD_DB);
  }
  if (XQStatus st = redisSaveLogicalDB(inst, jnl, db)) {
    XQ_REPORT(inst->logger, jnl, REDIS_STEP_STATUS, "redisInstSelectDB", "redisSaveLogicalDB", st);
    return f.fail(st);
  }
  if (!f.connect()) return f.exit();
  if (!inst->nodeContext || (inst->flags & REDIS_CLUSTER)) {
    inst->logicalDB = 0;
    XQ_REPORT(inst->logger, jnl, REDIS_CLUSTER_NO_SELECT, "SELECT");
    return f.fail(REDIS_CLUSTER_DB_REFUSED);
  }
  if (!f.command("SELECT %d", inst->logicalDB)) return f.exit();
  if (const char* t = replyText(f.reply())) XQ_LOG(inst->logger, XQ_LOG_TRACE, "%hs reply: %hs", "SELECT", t);
  return 0;
}

}  // namespace

extern "C" {

XQStatus redisInstConnect(RedisInstance* inst, XQJnl* jnl, const RedisConnParms* parms) {
  static const char* const N = "redisInstConnect";
  if (!inst) return REDIS_BAD_ARGUMENT;
  if (inst->nodeContext || inst->clusterContext) redisInstDisconnect(inst, jnl);
  if (parms) {
    if (XQStatus st = updateConnParms(inst, jnl, parms)) {
      XQ_REPORT(inst->logger, jnl, REDIS_STEP_STATUS, N, "updateConnParms", st);
      return st;
    }
  }
  if (redisIsTLSProhibited(inst, jnl) == 1) {
    inst->flags = (inst->flags | REDIS_TLS_OFF) & ~static_cast<uint64_t>(REDIS_TLS_ON);
  } else {
    inst->flags = (inst->flags | REDIS_TLS_ON) & ~static_cast<uint64_t>(REDIS_TLS_OFF);
  }

  XQStatus status = 0;
  redisClusterContext* building = nullptr;
  if ((inst->flags & REDIS_TLS_ON) && !inst->sslContext) status = makeTLSContext(inst, jnl);
  if (status == 0 && !inst->host) {
    // Parameters never resolved: nothing to connect to.
    XQ_REPORT(inst->logger, jnl, REDIS_STEP_FAILED, N, "host");
    status = REDIS_CONNECT_FAILED;
  }
  if (status == 0) {
    if (inst->connectTimeout.tv_sec == 0 && inst->connectTimeout.tv_usec == 0)
      inst->connectTimeout = kDefaultConnectTimeout;
    status = (inst->flags & REDIS_CLUSTER) ? connectCluster(inst, jnl, &building) : connectNode(inst, jnl);
  }
  if (status == 0) {
    inst->outstandingReplies = 0;
    if (building) inst->clusterContext = building;
    return 0;
  }
  // The failure exit: nothing half made stays.
  if (building) redisClusterFree(building);
  inst->clusterContext = nullptr;
  if (inst->nodeContext) redisFree(inst->nodeContext);
  inst->nodeContext = nullptr;
  inst->outstandingReplies = 0;
  return status;
}

XQStatus redisInstReconnect(RedisInstance* inst, XQJnl* jnl) {
  // A cluster connection is connected again as it is: through the nodes it
  // came to know (the masters and replicas of its slot table), and only then
  // the address it was first given, which may be the node that failed. When
  // none answers it stays, to try them again at the next command.
  if ((inst->flags & REDIS_CLUSTER) && inst->clusterContext) {
    redisClusterContext* cc = inst->clusterContext;
    if (redisClusterConnect2(cc) != 0 || cc->err) {
      reportContextError(inst, jnl, cc->err, cc->errstr);
      return REDIS_CONNECT_FAILED;
    }
    inst->outstandingReplies = 0;
    XQ_LOG(inst->logger, XQ_LOG_TRACE, "Instance(0x%p) connected again to the cluster of host:%hs, port:%d.", inst,
           inst->host, inst->port);
    return 0;
  }
  const RedisConnParms parms = reconnparms;
  return redisInstConnect(inst, jnl, &parms);
}

XQStatus redisInstSelectDB(RedisInstance* inst, XQJnl* jnl, int32_t db) {
  if (!inst) return REDIS_BAD_ARGUMENT;
  return selectDB(inst, jnl, db, true);
}

XQStatus redisInstDisconnect(RedisInstance* inst, XQJnl*) {
  if (!inst) return 0;
  // Frees one connection field when it is set; true when it was.
  auto drop = [inst](auto*& field, auto freeFn, const char* kind) {
    if (!field) return false;
    freeFn(field);
    XQ_LOG(inst->logger, XQ_LOG_TRACE, "Freed inst(0x%p)'s %hs 0x%p.  host:%hs, port:%d.", inst, kind, field,
           orNull(inst->host), inst->port);
    field = nullptr;
    inst->outstandingReplies = 0;
    return true;
  };
  const bool cluster = drop(inst->clusterContext, redisClusterFree, "redisClusterContext");
  const bool node = drop(inst->nodeContext, redisFree, "redisContext");
  if (!cluster && !node)
    XQ_LOG(inst->logger, XQ_LOG_TRACE, "inst(0x%p) is already disconnected from host:%hs, port:%d.", inst,
           orNull(inst->host), inst->port);
  return 0;
}

}  // extern "C"

// ---------------------------------------------------------------------------
// The command frame.

namespace redis {

namespace {

// Whether a command that got no reply may have run on the server: a wait
// that ran out (some client libraries report it as an I/O error with the
// text of EAGAIN), or a reply that came and could not be read (malformed,
// past the reader's limits, too large to hold). Only a connection that
// failed before anything came back leaves the command certainly not run.
bool mayHaveRun(int err, const char* errstr) {
  return err == REDIS_ERR_TIMEOUT || err == REDIS_ERR_PROTOCOL || err == REDIS_ERR_OOM ||
         (err == REDIS_ERR_IO && std::strstr(errstr, "temporarily unavailable"));
}

}  // namespace

bool Frame::connect() {
  if (inst_->nodeContext || inst_->clusterContext) return true;
  if (!mayReconnect_) return true;  // run() finds no connection and fails without sending
  XQ_LOG_STATUS(inst_->logger, XQ_LOG_TRACE, REDIS_RECONNECTING, function_);
  if (XQStatus st = redisInstReconnect(inst_, jnl_)) {
    status_ = st;
    return false;
  }
  mayReconnect_ = false;
  return true;
}

bool Frame::run(void* (*node)(void*, redisContext*), void* (*cluster)(void*, redisClusterContext*), void* arg) {
  for (;;) {
    freeReply();
    const bool onCluster = (inst_->flags & REDIS_CLUSTER) != 0;
    redisContext* nc = inst_->nodeContext;
    redisClusterContext* cc = inst_->clusterContext;
    const bool connected = onCluster ? cc != nullptr : nc != nullptr;
    // A node connection that failed before fails every command at once,
    // without sending it.
    const bool brokenBefore = !onCluster && nc && nc->err != 0;
    void* r = nullptr;
    if (connected) {
      const Guarded g = guarded(inst_, jnl_, kCommandLabel, function_,
                                [&] { r = onCluster ? cluster(arg, cc) : node(arg, nc); });
      if (g.outcome == Outcome::Caught) {
        // The library may be half-way through an update of the connection:
        // it is not used again.
        redisInstDisconnect(inst_, jnl_);
        status_ = REDIS_EXCEPTION;
        return false;
      }
      if (g.outcome == Outcome::NotMade) {
        status_ = g.status ? g.status : REDIS_STEP_FAILED;
        return false;
      }
    }
    reply_ = static_cast<redisReply*>(r);
    if (!reply_) {
      XQ_REPORT(inst_->logger, jnl_, REDIS_NO_REPLY, word_, function_);
      // A command the server may have run is not sent a second time.
      const bool ran = connected && !brokenBefore &&
                       (onCluster ? mayHaveRun(cc->err, cc->errstr) : mayHaveRun(nc->err, nc->errstr));
      if (mayReconnect_ && !ran) {
        XQ_LOG_STATUS(inst_->logger, XQ_LOG_TRACE, REDIS_NO_REPLY_RETRY, function_, word_);
        mayReconnect_ = false;
        if (XQStatus st = redisInstReconnect(inst_, jnl_)) {
          status_ = st;
          return false;
        }
        continue;
      }
      XQ_LOG_STATUS(inst_->logger, XQ_LOG_TRACE, REDIS_NO_REPLY_GIVE_UP, function_, word_);
      return false;
    }
    if (reply_->type == REDIS_REPLY_ERROR) {
      if (replyText(reply_))
        XQ_REPORT(inst_->logger, jnl_, REDIS_ERROR_TEXT, function_, word_, reply_->str);
      else
        XQ_REPORT(inst_->logger, jnl_, REDIS_STEP_FAILED, function_, word_);
      return false;
    }
    return true;
  }
}

XQStatus Frame::exit(XQStatus status) {
  if (status == 0) status = status_;
  XQ_REPORT(inst_->logger, jnl_, REDIS_OP_FAILED, function_);
  if (status == 0) status = fallback_;
  freeReply();
  return status;
}

void Frame::freeReply() {
  if (reply_) freeReplyObject(reply_);
  reply_ = nullptr;
}

}  // namespace redis
