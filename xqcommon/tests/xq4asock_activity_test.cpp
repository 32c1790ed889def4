// The socket appender's consumer, connection by connection: a fake producer
// made of raw frames drives the key check, the configuration the consumer
// sends, the evaluated constants and the event lines it re-logs through its
// own loggers; a memory appender on those loggers shows what was re-logged
// and the MDC values the layout read through the connection's context.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "test_certificates.h"
#include "xq4asock_activity_fixture.h"

using namespace xqtest;

namespace {

// Plays the producer's part with hand-built frames. A test starts a consumer, brings a connection
// to the keyed or the executing state, sends its frames, and then either waits for records at the
// memory sink or expects the connection to be closed. Tables of refused messages open a new
// connection for each row, because a refusal ends the connection, while the consumer stays up
// across rows. A few tests call the appender's own functions by name, or build a connection record
// in test memory, to reach behaviour that frames alone do not show.
std::vector<uint16_t> idsOf(const std::vector<Frame>& frames) {
  std::vector<uint16_t> ids;
  for (const auto& f : frames) ids.push_back(f.id);
  return ids;
}

// Goes through the logger's table of operations: one word of the logger points to the table, and
// the slot for setting the level is called with the logger itself.
void setFirstThreshold(const std::string& name, uint8_t level) {
  XQLogger* lg = xqk::logger(name);
  auto ops = static_cast<void* const*>(words(lg)[LOGGER_OPS]);
  reinterpret_cast<LogSetLevelFn>(ops[LOGOP_SET_LEVEL])(lg, level);
}

}  // namespace

// ---------------------------------------------------------------- configuration

TEST_F(ConsumerThreadActivities, CapabilitiesCompleteSendsTheConfigurationInOrder) {
  for (const char* name : {"cfg.three", "cfg.six", "cfg.zero", "cfg.nine"}) xqk::logger(name);
  // With a threshold of 5, level 3 must be raised, 6 must stay and 9 lies outside the range that
  // is sent. cfg.zero is given no level at all.
  setFirstThreshold("cfg.three", 3);
  setFirstThreshold("cfg.six", 6);
  setFirstThreshold("cfg.nine", 9);
  ConsumerOptions o;
  o.pattern = "%m%n";
  o.constants = {{"region", "%S{OSENV.REGION}", "none"}, {"plain", "", ""}};
  o.nonBlocking = true;
  o.threshold = 5;
  o.maxMessageSize = 4096;
  XQAppender* c = startConsumer(o);
  ASSERT_NE(c, nullptr);
  // A logger whose level the consumer adjusted sits in the modified-logger
  // tracker behind the holes that removed entries left.
  XQTrack* modified = priv(c)->state.consumer.modifiedLoggers;
  auto insert = slotFn<TrackInsertFn>(modified, TRACK_INSERT);
  std::vector<XQTrackEntry*> holes;
  for (int i = 0; i < 100; ++i)
    holes.push_back(insert(modified, 0, 0, xqk::logger("hole." + std::to_string(i)), nullptr, nullptr, 0, nullptr));
  XQTrackEntry* adjusted = insert(modified, 0, 0, xqk::logger("mod.four"), nullptr, nullptr, 0, nullptr);
  ASSERT_NE(adjusted, nullptr);
  // The entry's extra word holds the adjusted level; 4 is below the threshold, so the producer
  // must be told 5.
  trackEntryWord(adjusted) = 4;
  // Removed only after mod.four went in. Had the holes been there first, the new entry could have
  // filled one, and a scan that stops at an empty index would still have found it.
  for (XQTrackEntry* e : holes) slotFn<TrackRemoveFn>(modified, TRACK_REMOVE)(modified, TRACK_REMOVE_ENTRY, e);
  // Connects after the loggers and the tracker are prepared, because the configuration is sent as
  // soon as the capabilities are complete.
  auto p = keyed(c);
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->send(capabilityFrame(SA_CAP_REQUIRED | SA_CAP_CLONE_CONFIG) + capabilityFrame(SA_CAP_CONSTANTS) +
                      capabilityFrame(SA_CAP_LOGGER_ID) + emptyFrame(SA_MSG_CAPABILITIES_COMPLETE)));
  const auto frames = p->readUntil(SA_MSG_CONFIG_COMPLETE);
  // Guards the fixed indexes 0 to 4 used below.
  ASSERT_GE(frames.size(), 8u);

  // Capability 4 with maxMessageSize, 5 (nonBlocking), 6 with the threshold, then message 4.
  ASSERT_EQ(frames[0].id, SA_MSG_CAPABILITY);
  // Two bytes of capability number and four of value.
  EXPECT_EQ(frames[0].body.size(), 6u);
  EXPECT_EQ(xq4asockGet16(reinterpret_cast<const uint8_t*>(frames[0].body.data()), 0), SA_CAP_MAX_MESSAGE_SIZE);
  EXPECT_EQ(xq4asockGet32(reinterpret_cast<const uint8_t*>(frames[0].body.data()) + 2, 0), 4096u);
  // The length is given because the body contains a NUL, which would otherwise end the literal.
  EXPECT_EQ(frames[1].body, std::string("\x05\x00", 2));
  EXPECT_EQ(frames[2].body, std::string("\x06\x00\x05", 3));
  EXPECT_EQ(frames[3].id, SA_MSG_CAPABILITIES_COMPLETE);
  ASSERT_EQ(frames[4].id, SA_MSG_LAYOUT);
  EXPECT_EQ(frames[4].body, layoutText(c));

  // One message 7 per logger with a level of 1 to 8, raised to the
  // threshold; then one message 5 per constant; message 8 last.
  std::map<std::string, int> levels;
  // Index 5 is the first frame after three capabilities, their completion and the layout.
  size_t i = 5;
  for (; i < frames.size() && frames[i].id == SA_MSG_LOGGER; ++i) {
    const std::string& b = frames[i].body;
    ASSERT_GE(b.size(), 1u);
    // The first byte is the level and the rest is the logger's name, without a terminator.
    const int level = uint8_t(b[0]);
    EXPECT_GE(level, 1);
    EXPECT_LE(level, 8);
    levels[b.substr(1)] = level;
  }
  EXPECT_EQ(levels["cfg.three"], 5);
  EXPECT_EQ(levels["cfg.six"], 6);
  EXPECT_EQ(levels["mod.four"], 5);
  // Looked up with count because operator[] would add the missing name with level 0.
  EXPECT_EQ(levels.count("cfg.zero"), 0u);
  EXPECT_EQ(levels.count("cfg.nine"), 0u);
  std::vector<std::string> constants;
  for (; i < frames.size() && frames[i].id == SA_MSG_CONSTANT; ++i) constants.push_back(frames[i].body);
  // After the loggers and constants exactly one frame may remain. A frame of another kind in
  // between would stop a loop early and fail here.
  ASSERT_EQ(i + 1, frames.size());
  EXPECT_EQ(frames.back().id, SA_MSG_CONFIG_COMPLETE);
  // The consumer's own "Producer.Pid" comes with the two configured.
  ASSERT_EQ(constants.size(), 3u);
  // Name, pattern and default are separated by NULs and the default has none at its end: 6 + 1 +
  // 16 + 1 + 4 = 28 bytes. The search leaves the order of the constants open.
  EXPECT_NE(std::find(constants.begin(), constants.end(), std::string("region\0%S{OSENV.REGION}\0none", 28)),
            constants.end());
  EXPECT_NE(std::find(constants.begin(), constants.end(), std::string("plain\0\0", 7)), constants.end());
}

TEST_F(ConsumerThreadActivities, WhatTheProducerRegisteredDecidesWhatItReceives) {
  struct Row {
    const char* name;
    std::string capabilities;
    // The expected message ids in order; 3, 4, 8 is one capability, the end of the capabilities
    // and the end of the configuration.
    std::vector<uint16_t> ids;
  } rows[] = {
      {"neither cloneConfig nor constants", capabilityFrame(SA_CAP_LOGGER_ID), {3, 4, 8}},
      {"an unknown optional capability is skipped", capabilityFrame(7) + capabilityFrame(SA_CAP_LOGGER_ID), {3, 4, 8}},
      {"a capability word in the other byte order", capabilityFrame(SA_CAP_LOGGER_ID, true), {3, 4, 8}},
  };
  ConsumerOptions o;
  o.pattern = "%m";
  // The consumer has a pattern and a constant to offer, so their absence from the ids comes from
  // what the producer registered.
  o.constants = {{"region", "x", ""}};
  XQAppender* c = startConsumer(o);
  ASSERT_NE(c, nullptr);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto p = keyed(c);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->send(r.capabilities + emptyFrame(SA_MSG_CAPABILITIES_COMPLETE)));
    EXPECT_EQ(idsOf(p->readUntil(SA_MSG_CONFIG_COMPLETE)), r.ids);
  }
}

TEST_F(ConsumerThreadActivities, MessagesOutOfSequenceCloseTheConnection) {
  struct Row {
    // Selects the state the frame arrives in: false right after the key was accepted, true once
    // the configuration is complete. Several messages appear under both.
    bool executing;
    std::string frame;
  } rows[] = {
      {false, capabilityFrame(SA_CAP_REQUIRED | 7)},
      {false, std::string(SA_HEADER_BYTES, '\0').replace(0, 2, "\x41\x53", 2).replace(2, 2, "\x03\x00", 2)},
      {false, frame(SA_MSG_KEY, std::string(42, 'k'))},
      {false, emptyFrame(SA_MSG_KEY_ACCEPTED)},
      {false, frame(SA_MSG_LAYOUT, "<layout/>")},
      {false, frame(SA_MSG_LOGGER, "\x03x")},
      {false, eventLineFrame({})},
      {false, emptyFrame(SA_MSG_LAST)},
      {true, frame(SA_MSG_KEY, std::string(42, 'k'))},
      {true, emptyFrame(SA_MSG_KEY_ACCEPTED)},
      {true, capabilityFrame(SA_CAP_LOGGER_ID)},
      {true, emptyFrame(SA_MSG_CAPABILITIES_COMPLETE)},
      {true, frame(SA_MSG_LAYOUT, "<layout/>")},
      {true, frame(SA_MSG_LOGGER, "\x03x")},
      {true, emptyFrame(SA_MSG_CONFIG_COMPLETE)},
      {true, emptyFrame(SA_MSG_LAST)},
  };
  XQAppender* c = startConsumer({});
  ASSERT_NE(c, nullptr);
  int n = 0;
  for (const Row& r : rows) {
    // The rows have no names, so the trace gives their position, counted from 0.
    SCOPED_TRACE(testing::Message() << "row " << n++);
    auto p = r.executing ? executing(c) : keyed(c);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->send(r.frame));
    EXPECT_TRUE(p->closedWithin());
  }
  // The producer sees the close before the consumer's thread has necessarily dropped its record,
  // hence the wait.
  EXPECT_TRUE(waitFor([&] { return producerCount(c) == 0; }));
  // One row sends an event line before the configuration is complete; closing the connection must
  // not let that line through.
  EXPECT_TRUE(relogged().empty());
}

// ---------------------------------------------------------------- key check

TEST_F(ConsumerThreadActivities, KeyMessages) {
  const uint64_t now = uint64_t(time(nullptr));
  struct Row {
    const char* name;
    std::string frame;
    bool accepted;
  };
  XQAppender* c = startConsumer({});
  ASSERT_NE(c, nullptr);
  const uint16_t port = uint16_t(portOf(c));
  // The rows below cut the header off this frame and put the 42-byte body, or a changed one, under
  // a header of their own.
  std::string valid = keyFrame(pool(), kKey, now, port);
  std::string wrongDigest = valid;
  // Flips the lowest bit of the last byte, so length and layout stay right and only the digest
  // fails.
  wrongDigest.back() = char(wrongDigest.back() ^ 1);
  // The body must be exactly 42 bytes, sent under the key's id and made with the consumer's key. A
  // different port, a time 86,400 seconds back or a repeated message does not lead to refusal.
  const Row rows[] = {
      {"41 bytes", frame(SA_MSG_KEY, valid.substr(SA_HEADER_BYTES, 41)), false},
      {"43 bytes", frame(SA_MSG_KEY, valid.substr(SA_HEADER_BYTES) + "x"), false},
      {"a wrong digest", wrongDigest, false},
      {"another key", keyFrame(pool(), "not-the-key", now, port), false},
      {"another port", keyFrame(pool(), kKey, now, uint16_t(port + 1)), true},
      {"a clock a day off", keyFrame(pool(), kKey, now - 86400, port), true},
      {"the same message again", valid, true},
      // Before its key a connection may send the key message only.
      {"a valid key under another id", frame(SA_MSG_CAPABILITY, valid.substr(SA_HEADER_BYTES)), false},
      {"an unknown id with a key's length", frame(11, valid.substr(SA_HEADER_BYTES)), false},
      {"2,000 empty frames of id 0", [] {
         // The frames go out in one send, and the connection must end even though none of them
         // carries a body.
         std::string frames;
         for (int i = 0; i < 2000; ++i) frames += emptyFrame(0);
         return frames;
       }(), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto p = FakeProducer::connect(tcp, portOf(c));
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->send(r.frame));
    if (r.accepted) {
      Frame f;
      // Acceptance is a reply with an empty body; a refused connection is closed instead.
      ASSERT_EQ(p->read(f), ReadResult::FRAME);
      EXPECT_EQ(f.id, SA_MSG_KEY_ACCEPTED);
      EXPECT_TRUE(f.body.empty());
    } else {
      EXPECT_TRUE(p->closedWithin());
    }
  }
}

TEST_F(ConsumerThreadActivities, AProducerOfTheOtherByteOrderIsAcceptedAndHandled) {
  XQAppender* c = startConsumer({.constants = {{"region", "", ""}}});
  ASSERT_NE(c, nullptr);
  auto p = FakeProducer::connect(tcp, portOf(c));
  ASSERT_TRUE(p);
  // The last argument builds the frame in the other byte order. The producer's later frames in
  // this test are built the same way.
  ASSERT_TRUE(p->send(keyFrame(pool(), kKey, uint64_t(time(nullptr)), uint16_t(portOf(c)), true)));
  Frame f;
  ASSERT_EQ(p->read(f), ReadResult::FRAME);
  ASSERT_EQ(f.id, SA_MSG_KEY_ACCEPTED);
  ASSERT_TRUE(p->send(capabilityFrame(SA_CAP_CONSTANTS, true) + emptyFrame(SA_MSG_CAPABILITIES_COMPLETE, true)));
  // The producer registered constants but not cloneConfig, so no layout or logger frames come. The
  // two messages with id 5 are region and the consumer's own Producer.Pid.
  ASSERT_EQ(idsOf(p->readUntil(SA_MSG_CONFIG_COMPLETE)), (std::vector<uint16_t>{3, 4, 5, 5, 8}));
  EventLine e;
  e.text = "reversed";
  e.dropped = 2;
  // Four different bytes make a missed swap visible: it would arrive as 0x04030201.
  e.attribute = 0x01020304;
  // The order within the send matters: the completed configuration starts execution, and the
  // constant must be stored before the line that is to show it.
  ASSERT_TRUE(p->send(emptyFrame(SA_MSG_CONFIG_COMPLETE, true) +
                      frame(SA_MSG_CONSTANT, std::string("region\0eu\0", 10), true) + eventLineFrame(e, true)));
  ASSERT_TRUE(waitFor([&] { return relogged().size() == 1; }));
  const auto r = relogged()[0];
  // The final field is the region constant, read by the sink's layout through the connection's
  // context.
  EXPECT_EQ(r.lines, (std::vector<std::string>{"prod|INFO|reversed|eu"}));
  EXPECT_EQ(r.attributes, 0x01020304u);
  EXPECT_FALSE(consumerLogged("   2 messages have been lost").empty());
}

// ---------------------------------------------------------------- event lines

TEST_F(ConsumerThreadActivities, EventLinesAreReloggedAtTheirLevelsWithLineAndSource) {
  XQAppender* c = startConsumer({});
  ASSERT_NE(c, nullptr);
  auto p = executing(c);
  ASSERT_TRUE(p);
  std::string frames;
  for (int level : {3, 4, 6}) {
    EventLine e;
    e.logger = "prod.levels";
    e.level = level;
    e.text = "at " + std::to_string(level);
    e.source = "src/file" + std::to_string(level) + ".cpp";
    e.line = std::to_string(100 + level);
    // Only the line at level 4 reports dropped messages, so the text below must be logged exactly
    // once.
    e.dropped = level == 4 ? 3 : 0;
    frames += eventLineFrame(e);
  }
  ASSERT_TRUE(p->send(frames));
  ASSERT_TRUE(waitFor([&] { return relogged().size() == 3; }));
  const auto records = relogged();
  for (size_t i = 0; i < 3; ++i) {
    // The records must come out in the order the lines were sent.
    const int level = i == 0 ? 3 : i == 1 ? 4 : 6;
    SCOPED_TRACE(level);
    EXPECT_EQ(records[i].logger, "prod.levels");
    EXPECT_EQ(records[i].level, level);
    ASSERT_EQ(records[i].lines.size(), 1u);
    // "prod.levels|" is 12 characters long, so the search from position 12 finds the second bar,
    // and the part compared is logger and level, such as "prod.levels|DEBUG".
    EXPECT_EQ(records[i].lines[0].substr(0, records[i].lines[0].find('|', 12)),
              "prod.levels|" + std::string(level == 3 ? "DEBUG" : level == 4 ? "INFO" : "ERROR"));
    EXPECT_NE(records[i].lines[0].find("|at " + std::to_string(level) + "|"), std::string::npos);
    EXPECT_EQ(records[i].path, "src/file" + std::to_string(level) + ".cpp");
    EXPECT_EQ(records[i].line, std::to_string(100 + level));
  }
  // The dropped count is only logged; the line is still re-logged.
  EXPECT_EQ(consumerLogged("   3 messages have been lost").size(), 1u);
}

// A burst of more lines than the listen thread handles for one readiness,
// after which the producer falls silent: the lines already in the read buffer
// are handled without waiting for the socket to become readable again.
TEST_F(ConsumerThreadActivities, ABurstIsReloggedWholeWhenTheProducerFallsSilent) {
  XQAppender* c = startConsumer({});
  ASSERT_NE(c, nullptr);
  auto p = executing(c);
  ASSERT_TRUE(p);
  constexpr int kLines = 266;
  std::string frames;
  for (int i = 0; i < kLines; ++i) {
    EventLine e;
    e.text = "burst " + std::to_string(i);
    frames += eventLineFrame(e);
  }
  // Nothing is sent after this, so no later data can prompt the consumer to finish the rest.
  ASSERT_TRUE(p->send(frames));
  EXPECT_TRUE(waitFor([&] { return relogged().size() == size_t(kLines); }));
  const auto records = relogged();
  ASSERT_EQ(records.size(), size_t(kLines));
  // The last record must be "burst 265", so the count was not reached by repeating earlier lines
  // at the end.
  EXPECT_NE(records.back().lines[0].find("|burst " + std::to_string(kLines - 1) + "|"), std::string::npos);
}

TEST_F(ConsumerThreadActivities, EventLinesNotCorrectlyFormedCloseTheConnection) {
  // A correct set of texts: source and line each with their NUL, then logger name and message
  // without one, 4 + 3 + 4 + 4 = 15 bytes. The rows pass the lengths of source, line and logger
  // name in front of it; the first two count the NUL, so 0 cannot be right.
  const std::string texts = std::string("src\0", 4) + std::string("12\0", 3) + "prod" + "text";
  struct Row {
    const char* name;
    std::string body;
  } rows[] = {
      {"a body under 11 bytes", std::string(10, '\0')},
      {"F of 0", rawEventLineBody(0, 3, 4, std::string("12\0", 3) + "prod" + "text")},
      {"L of 0", rawEventLineBody(4, 0, 4, std::string("src\0", 4) + "prod" + "text")},
      {"a source without its NUL", rawEventLineBody(4, 3, 4, "srcx" + std::string("12\0", 3) + "prodtext")},
      {"a line without its NUL", rawEventLineBody(4, 3, 4, std::string("src\0", 4) + "12x" + "prodtext")},
      {"a negative logger-name length", rawEventLineBody(4, 3, -1, texts)},
      {"texts past the body", rawEventLineBody(4, 3, 100, texts)},
      {"F past the body", rawEventLineBody(255, 3, 4, texts)},
  };
  // The fixed part takes 11 bytes, so a body of 10 is one short. A name length of 100 asks for 4 +
  // 3 + 100 = 107 bytes of text where 15 exist, and a source length of 255 is too long by itself.
  XQAppender* c = startConsumer({});
  ASSERT_NE(c, nullptr);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto p = executing(c);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->send(frame(SA_MSG_EVENT_LINE, r.body)));
    EXPECT_TRUE(p->closedWithin());
  }
  EXPECT_TRUE(relogged().empty());
  // At least one report for each row; the count is a lower bound because only the text is matched.
  EXPECT_GE(consumerLogged("   Message (9) is not correctly formed").size(), std::size(rows));
}

TEST_F(ConsumerThreadActivities, ALoggerIsFetchedOncePerName) {
  XQAppender* c = startConsumer({});
  ASSERT_NE(c, nullptr);
  auto p = executing(c);
  ASSERT_TRUE(p);
  // Cleared once the connection is executing, so the call log covers just the two lines sent next.
  xqk::clearCaptures();
  EventLine e;
  e.logger = "prod.once";
  ASSERT_TRUE(p->send(eventLineFrame(e) + eventLineFrame(e)));
  ASSERT_TRUE(waitFor([&] { return relogged().size() == 2; }));
  const auto calls = xqk::callLog();
  // The second line must use the logger fetched for the first instead of asking for it again.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "logger.get prod.once"), 1);
}

TEST_F(ConsumerThreadActivities, ALineLongerThanTheBoundIsCutBeforeAPartialCharacter) {
  ConsumerOptions o;
  o.maxMessageSize = 1024;  // the bound after configuration: 1280 bytes
  XQAppender* c = startConsumer(o);
  ASSERT_NE(c, nullptr);
  auto p = executing(c);
  ASSERT_TRUE(p);
  EventLine longLine;
  // Fixed part 11, texts 13 + 3 + 4: the text keeps 1280 - 8 - 31 = 1241
  // bytes, so the cut falls inside the 621st two-byte character.
  longLine.text.clear();
  // 621 characters of two bytes make 1242, one byte more than fits, so a plain cut at 1241 would
  // leave half a character.
  for (int i = 0; i < 621; ++i) longLine.text += "\xc3\xa9";
  // Takes the message far past the bound, so the consumer also has a long remainder to discard.
  longLine.text += std::string(3000, 'z');
  // Follows directly in the stream. It comes out whole only if the remainder of the long line was
  // skipped to its exact end.
  EventLine next;
  next.text = "intact";
  ASSERT_TRUE(p->send(eventLineFrame(longLine) + eventLineFrame(next)));
  ASSERT_TRUE(waitFor([&] { return relogged().size() == 2; }));
  const auto records = relogged();
  const std::string& cut = records[0].lines[0];
  // "prod|INFO|" is 10 characters, and the last bar comes before the empty region, so this leaves
  // only the message.
  const std::string message = cut.substr(std::string("prod|INFO|").size(), cut.rfind('|') - 10);
  // 620 whole characters of two bytes; the odd byte of the 621st is dropped.
  EXPECT_EQ(message.size(), 1240u);
  EXPECT_EQ(message.substr(message.size() - 2), "\xc3\xa9");
  EXPECT_EQ(records[1].lines, (std::vector<std::string>{"prod|INFO|intact|"}));
}

TEST_F(ConsumerThreadActivities, EvaluatedConstantsAreStoredAndReplacedByName) {
  XQAppender* c = startConsumer({.constants = {{"region", "%S{OSENV.REGION}", "none"}}});
  ASSERT_NE(c, nullptr);
  auto p = executing(c, false, true);
  ASSERT_TRUE(p);
  // The constant precedes the line in the same send, so it is stored by the time the line is laid
  // out.
  ASSERT_TRUE(p->send(evaluatedConstantFrame("region", "us-east") + eventLineFrame({})));
  ASSERT_TRUE(waitFor([&] { return relogged().size() == 1; }));
  ASSERT_TRUE(p->send(evaluatedConstantFrame("region", "eu-west") + eventLineFrame({})));
  ASSERT_TRUE(waitFor([&] { return relogged().size() == 2; }));
  // The first record keeps the old value: the layout ran when the line was re-logged, before the
  // constant was replaced.
  EXPECT_EQ(relogged()[0].lines, (std::vector<std::string>{"prod|INFO|hello|us-east"}));
  EXPECT_EQ(relogged()[1].lines, (std::vector<std::string>{"prod|INFO|hello|eu-west"}));

  // Both name and value need their NUL. "region" has none, "region\0us" lacks the second, and
  // "region\0" ends after its 7 bytes with no room even for an empty value. A name the consumer
  // did not configure is refused too.
  struct Row {
    const char* name;
    std::string frame;
  } rows[] = {
      {"an undefined name", evaluatedConstantFrame("zone", "a")},
      {"a name without its terminator", frame(SA_MSG_CONSTANT, "region")},
      {"a value without its terminator", frame(SA_MSG_CONSTANT, std::string("region\0us", 9))},
      {"no room for the value's terminator", frame(SA_MSG_CONSTANT, std::string("region\0", 7))},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A new connection for each row; p stays open beside it.
    auto q = executing(c, false, true);
    ASSERT_TRUE(q);
    ASSERT_TRUE(q->send(r.frame));
    EXPECT_TRUE(q->closedWithin());
  }
}

// ---------------------------------------------------------------- proxies

TEST_F(ConsumerThreadActivities, ProducerAddressShowsForThatConnectionsEvents) {
  XQAppender* c = startConsumer({});
  ASSERT_NE(c, nullptr);
  auto p = executing(c);
  ASSERT_TRUE(p);
  // The host look-up completes on a later readiness: send until it shows.
  XQAppender* ip = memorySink("prod.address", "%X{Producer.IP}");
  ASSERT_NE(ip, nullptr);
  EventLine e;
  e.logger = "prod.address";
  bool shown = false;
  for (int i = 0; i < 200 && !shown; ++i) {
    ASSERT_TRUE(p->send(eventLineFrame(e)));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (const auto& r : xqk::memoryRecords(ip))
      shown = shown || r.lines == std::vector<std::string>{"127.0.0.1"};
  }
  EXPECT_TRUE(shown);
}

TEST_F(ConsumerThreadActivities, ProxiesForwardToTheThreadContextAfterTheConstants) {
  XQAppender* c = startConsumer({});
  ASSERT_NE(c, nullptr);
  auto p = executing(c);
  ASSERT_TRUE(p);
  const ConnectedProducer* live = firstProducer(c);
  ASSERT_NE(live, nullptr);

  // A connection record of the test's own, with the consumer's tables, two
  // constants and this thread's context behind it.
  ConnectedProducer conn{};
  // Copies the tables of operations from a real connection, so the calls below run the consumer's
  // own proxies.
  conn.context = live->context;
  // The copy must carry nothing that would have to be destroyed along with the live connection's
  // context.
  ASSERT_EQ(conn.context.word0, nullptr);
  ASSERT_EQ(conn.context.destroy, nullptr);
  ConstantList constants;
  constants.add("Producer.IP", "10.0.0.7");
  constants.add("both", "from the constant");
  conn.constants = constants.head;
  XQDiagContext* own = xqk::threadContext();
  conn.threadContext = own;
  // The proxies are given only this address and find the constants and the thread context of conn
  // from it.
  auto* cc = reinterpret_cast<XQDiagContext*>(&conn.context);
  const XQMdcOps* mdc = conn.context.mdc;
  // "both" exists in the constants and in the thread's MDC, which shows which one is asked first.
  xqk::putMdc("both", "from the thread");
  xqk::putMdc("only.thread", "thread value");
  xqk::putMdc("producer.ip", "lower case");

  auto value = [&](const std::string& key) {
    const std::u32string k = u32(key);
    // The outputs start with values no answer would give, so a call that leaves them untouched is
    // noticed.
    const XQChar* v = reinterpret_cast<const XQChar*>(1);
    int64_t n = -1;
    const int64_t r = mdc->getValue(cc, reinterpret_cast<const XQChar*>(k.data()), int64_t(k.size()), &v, &n);
    EXPECT_EQ(r, n);
    return v ? utf8(v, size_t(n)) : std::string("<none>");
  };
  EXPECT_EQ(value("Producer.IP"), "10.0.0.7");
  EXPECT_EQ(value("both"), "from the constant");
  EXPECT_EQ(value("only.thread"), "thread value");
  // Constants are matched by exact case, so the lower-case key passes them by and is answered by
  // the thread.
  EXPECT_EQ(value("producer.ip"), "lower case");
  EXPECT_EQ(value("absent"), "<none>");

  // Without a thread context only the constants answer; outputs are cleared.
  conn.threadContext = nullptr;
  EXPECT_EQ(value("Producer.IP"), "10.0.0.7");
  EXPECT_EQ(value("only.thread"), "<none>");
  const std::u32string k = U"stack";
  const XQChar* text = reinterpret_cast<const XQChar*>(1);
  int64_t len = 9, depth = 9;
  int32_t depth32 = 9;
  // The push reports success although there is no stack to take the text; the peek that follows
  // finds nothing.
  EXPECT_EQ(conn.context.ndc->push(cc, nullptr, reinterpret_cast<const XQChar*>(k.data()), 5), 0u);
  EXPECT_EQ(conn.context.ndc->peek(cc, &text, &len), 0);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(len, 0);
  conn.context.ndc->pop(cc, 1, &depth);
  EXPECT_EQ(depth, 0);
  text = reinterpret_cast<const XQChar*>(1);
  conn.context.nsdc->get(cc, reinterpret_cast<const XQChar*>(k.data()), 5, &text, &depth32);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(depth32, 0);
  // With no thread context there are no keys to count, and the constants are not counted either.
  EXPECT_EQ(conn.context.mdc->getKeys(cc, nullptr, nullptr, 0), 0);

  // With one, NDC and NSDC behave exactly as on the thread's own context.
  conn.threadContext = own;
  // The same context reached without the proxies, so a change made on one side must show on the
  // other.
  const XQDiagContextHeader* direct = contextHeader(own);
  const std::u32string a = U"alpha", b = U"beta";
  auto X = [](const std::u32string& s) { return reinterpret_cast<const XQChar*>(s.data()); };
  // 8 is not a usable journal address, so the push can succeed only if the journal is not read
  // through it.
  ASSERT_EQ(conn.context.ndc->push(cc, reinterpret_cast<XQJnl*>(8), X(a), 5), 0u);
  ASSERT_EQ(direct->ndc->push(own, nullptr, X(b), 4), 0u);
  // Both pushes landed on one stack: 5 + 1 + 4 = 10 characters with the space between them.
  EXPECT_EQ(conn.context.ndc->get(cc, &text, &len), 10);
  EXPECT_EQ(utf8(text, size_t(len)), "alpha beta");
  EXPECT_EQ(conn.context.ndc->peek(cc, &text, &len), 4);
  conn.context.ndc->pop(cc, 1, &depth);
  EXPECT_EQ(depth, 1);
  // The pop through the proxy took "beta", so the thread's own view has "alpha" with its 5
  // characters on top.
  EXPECT_EQ(direct->ndc->peek(own, &text, &len), 5);
  ASSERT_EQ(conn.context.nsdc->push(cc, nullptr, 7, X(k), 5, X(a), 5), 0u);
  ASSERT_EQ(conn.context.nsdc->push(cc, nullptr, 7, X(k), 5, X(b), 4), 0u);
  conn.context.nsdc->get(cc, X(k), 5, &text, &depth32);
  // Both pushes used the name "stack", so get reports a depth of 2; the pop below leaves 1, with
  // "alpha" on top.
  EXPECT_EQ(depth32, 2);
  conn.context.nsdc->pop(cc, X(k), 5, &depth);
  EXPECT_EQ(depth, 1);
  direct->nsdc->peek(own, X(k), 5, &text);
  EXPECT_EQ(utf8(text, 5), "alpha");
  ASSERT_EQ(conn.context.nsdc->addCorr(cc, X(a), 5), 0u);
  EXPECT_EQ(direct->nsdc->getCorr(own, &text, &len), 1);
  // Only "alpha" was added, so removing "beta" must report a missing name.
  EXPECT_EQ(conn.context.nsdc->removeCorr(cc, X(b), 4), XQS_NAME_NOT_FOUND);
  conn.context.nsdc->removeStack(cc, X(k), 5);
  direct->nsdc->peek(own, X(k), 5, &text);
  EXPECT_EQ(text, nullptr);
  conn.context.mdc->removeKey(cc, X(u32("only.thread")), 11);
  EXPECT_EQ(value("only.thread"), "<none>");
  // The three clears empty this thread's context, which would otherwise carry its entries beyond
  // this test.
  conn.context.ndc->clear(cc);
  conn.context.nsdc->clear(cc);
  conn.context.mdc->clear(cc);
  EXPECT_EQ(direct->ndc->get(own, &text, &len), 0);
  // Clearing the MDC through the proxy reaches the thread's entries only; the connection's
  // constants still answer.
  EXPECT_EQ(value("both"), "from the constant");
}

TEST_F(ConsumerThreadActivities, CaptureKnownLoggerGrowsFreshAndCopiesTheKeyTheSecondTime) {
  using CaptureFn = XQStatus (*)(XQAppender*, XQPool*, XQLogger*, uint8_t, int32_t, uint8_t**, int64_t*,
                                 XQTrackEntry**);
  auto capture = fn<CaptureFn>("CaptureKnownLogger");
  XQAppender* c = startConsumer({});
  ASSERT_NE(c, nullptr);
  XQPool* apool = common(c)->pool;
  // Buffers come from and go back to the appender's pool, since the function under test may
  // replace the one it is given.
  auto alloc = [&](size_t n) { return static_cast<uint8_t*>(slotFn<PoolAllocFn>(apool, POOL_ALLOC)(apool, n, 0)); };
  auto release = [&](uint8_t* b) { slotFn<PoolFreeFn>(apool, POOL_FREE)(apool, b); };

  // 9 + 2039 equals the capacity: a fresh buffer of 2048, the name at its end.
  const std::string longName = "known." + std::string(2033, 'n');
  XQLogger* lg = xqk::logger(longName);
  int64_t capacity = 2048;
  uint8_t* buffer = alloc(2048);
  // Fills the 9 bytes in front of the name, the offset passed to the call.
  std::memset(buffer, 'x', 9);
  XQTrackEntry* entry = nullptr;
  ASSERT_EQ(capture(c, apool, lg, 1, 9, &buffer, &capacity, &entry), 0u);
  EXPECT_EQ(capacity, 2048);
  ASSERT_NE(entry, nullptr);
  // The name is written right behind those 9 bytes; its 2039 bytes end exactly at the buffer's
  // 2048.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + 9, 2039), longName);
  EXPECT_EQ(trackEntryKeyLength(entry), 2039);
  release(buffer);

  // A 100-byte name and no buffer yet: 1024 bytes.
  const std::string shortName = "short." + std::string(94, 's');
  // Null and 0 make the function allocate: 9 + 100 = 109 bytes are needed and 1024 are provided.
  // The caller owns the result and releases it below.
  buffer = nullptr;
  capacity = 0;
  ASSERT_EQ(capture(c, apool, xqk::logger(shortName), 1, 9, &buffer, &capacity, &entry), 0u);
  EXPECT_EQ(capacity, 1024);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + 9, 100), shortName);

  // The second time the tracker's key is copied, not the name transcoded:
  // a mark put into the key shows in the buffer.
  char* key = static_cast<char*>(const_cast<void*>(trackEntryKey(entry)));
  key[0] = 'S';
  XQTrackEntry* again = nullptr;
  ASSERT_EQ(capture(c, apool, xqk::logger(shortName), 1, 9, &buffer, &capacity, &again), 0u);
  // The same entry comes back although its key text was changed, so the entry is found by the
  // logger and not by its name.
  EXPECT_EQ(again, entry);
  EXPECT_EQ(buffer[9], 'S');
  // Restores the key, because the entry stays in the tracker after this test is done with it.
  key[0] = 's';
  release(buffer);

  // Its own buffer when given none, freed before it returns.
  const size_t blocks = xqk::liveBlocks();
  ASSERT_EQ(capture(c, apool, xqk::logger("own.buffer"), 0, 9, nullptr, nullptr, &entry), 0u);
  EXPECT_NE(entry, nullptr);
  EXPECT_EQ(xqk::liveBlocks(), blocks);
}

// ---------------------------------------------------------------- socket-pair ends

TEST_F(ConsumerThreadActivities, ASocketPairEndStartsInConfigurationWithoutAKey) {
  using CreateFn = ConnectedProducer* (*)(XQAppender*, uint8_t, XQItcpSocket*, XQJnl*);
  auto create = fn<CreateFn>("ConsumerCreateConnectedProducer");
  XQAppender* c = startConsumer({.constants = {{"region", "", ""}}});
  ASSERT_NE(c, nullptr);
  XQItcpSocket* consumerEnd = nullptr;
  auto p = FakeProducer::pair(tcp, &consumerEnd);
  ASSERT_TRUE(p);
  XQLock* lock = sockExtOf(c)->consumerLock;
  // The function is called with the consumer lock held shared. The lock is released before the
  // result is asserted, since a failing assertion returns at once and would leave it locked.
  slotFn<LockLockFn>(lock, LOCK_LOCK)(lock, LOCK_SHARED, 1);
  ConnectedProducer* made = create(c, 0, consumerEnd, nullptr);
  slotFn<LockUnlockFn>(lock, LOCK_UNLOCK)(lock);
  ASSERT_NE(made, nullptr);
  // A key message here is a message out of sequence; the capabilities are not.
  ASSERT_TRUE(p->configure(false, true));
  // No key was sent, yet the configuration is the one a keyed producer with constants gets: region
  // and Producer.Pid are the two messages with id 5.
  EXPECT_EQ(idsOf(p->configuration), (std::vector<uint16_t>{3, 4, 5, 5, 8}));
  ASSERT_TRUE(p->send(evaluatedConstantFrame("region", "pair") + eventLineFrame({})));
  ASSERT_TRUE(waitFor([&] { return relogged().size() == 1; }));
  EXPECT_EQ(relogged()[0].lines, (std::vector<std::string>{"prod|INFO|hello|pair"}));
  // The key itself is right, and port 0 stands in because a pair has no port. The connection
  // closes because this end has been past the key stage from the start.
  ASSERT_TRUE(p->send(keyFrame(pool(), kKey, uint64_t(time(nullptr)), 0)));
  EXPECT_TRUE(p->closedWithin());
}
