// The recording backing: keeps what a database would receive (statements,
// bindings, data pieces, transaction ends) and answers from a catalogue of
// tables and a script of statement patterns.
#include <cctype>
#include <cstring>

#include "standin.h"

namespace edcm {

namespace {

// Works byte by byte, so the result is as long as the input and an offset found in it also holds
// in the original text; execDirect relies on that. The cast keeps bytes above 127 from reaching
// toupper as negative values.
std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return std::string();
  const size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// The columns of a CREATE's parenthesised list as "name:type;...".
std::string columnsOf(const std::string& list) {
  std::string out;
  // Commas inside parentheses do not split, so DECIMAL(10,2) stays in one element.
  int depth = 0;
  std::string element;
  auto flush = [&] {
    const std::string e = trim(element);
    element.clear();
    if (e.empty()) return;
    size_t split = 0;
    // A quoted name may hold spaces, so it ends at its closing mark and not at the first blank: [a
    // b] INT splits after the "]". Without a closing mark the whole element is taken as the name.
    if (e[0] == '"' || e[0] == '[' || e[0] == '`') {
      const char close = e[0] == '[' ? ']' : e[0];
      split = e.find(close, 1);
      split = split == std::string::npos ? e.size() : split + 1;
    } else {
      split = e.find_first_of(" \t");
      if (split == std::string::npos) split = e.size();
    }
    std::string name = e.substr(0, split);
    if (name.size() >= 2 && (name[0] == '"' || name[0] == '[' || name[0] == '`')) name = name.substr(1, name.size() - 2);
    out += name + ":" + std::to_string(typeCode(e.substr(split))) + ";";
  };
  for (char c : list) {
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == ',' && depth == 0) {
      flush();
      continue;
    }
    element.push_back(c);
  }
  // The last element has no comma after it.
  flush();
  return out;
}

// What one statement keeps between calls. The first token is the one being asked for while asking
// is set, and asking is never set with an empty list.
struct RecState {
  std::vector<std::pair<std::string, int32_t>> cursor;
  std::vector<void*> tokens;  // still to be asked for
  bool asking = false;
};

class RecordingBacking : public Backing {
 public:
  XQStatus execDirect(Statement& s, const std::string& text) override {
    appendRecord("exec " + text);
    // A scripted status ends the call before the catalogue is touched, so a CREATE scripted to
    // fail adds no table.
    if (XQStatus scripted = script(s, text); scripted) return scripted;
    const std::string u = upper(text);
    Controls& c = controls();
    if (u.rfind("CREATE", 0) == 0) {
      const size_t at = u.find("TABLE ");
      const size_t open = text.find('(');
      size_t close = std::string::npos;
      int depth = 0;
      // Finds the parenthesis that closes the first one, past inner pairs such as those of
      // DECIMAL(10,2). What follows it is ignored.
      for (size_t i = open; open != std::string::npos && i < text.size(); ++i) {
        if (text[i] == '(') ++depth;
        if (text[i] == ')' && --depth == 0) {
          close = i;
          break;
        }
      }
      if (at == std::string::npos || open == std::string::npos || close == std::string::npos || close < open)
        return fail(s, "42000", "a CREATE the recording does not read");
      // Skips the six characters of "TABLE ". In "CREATE TABLE t (a INT)" the word is at 7 and the
      // parenthesis at 15, so two characters from 13 are taken, "t ", and trimmed to "t". The name
      // keeps its case and any quotes, and SELECT and DROP must write it the same way.
      const std::string name = trim(text.substr(at + 6, open - at - 6));
      std::lock_guard<std::mutex> g(c.mu);
      if (c.presetTables.count(name)) return fail(s, "42S01", "Base table or view already exists: " + name);
      c.presetTables[name] = columnsOf(text.substr(open + 1, close - open - 1));
      return 0;
    }
    if (u.rfind("SELECT", 0) == 0) {
      const size_t from = u.find(" FROM ");
      // Succeeds without a table and leaves the statement's earlier cursor as it was.
      if (from == std::string::npos) return 0;
      size_t end = u.find(" WHERE ", from + 6);
      if (end == std::string::npos) end = text.size();
      const std::string name = trim(text.substr(from + 6, end - from - 6));
      std::lock_guard<std::mutex> g(c.mu);
      auto it = c.presetTables.find(name);
      if (it == c.presetTables.end()) return fail(s, "42S02", "Base table or view not found: " + name);
      RecState& st = state(s);
      // The cursor holds the table's column names and types, not rows, and replaces that of an
      // earlier SELECT.
      st.cursor.clear();
      const std::string& cols = it->second;
      for (size_t i = 0; i < cols.size();) {
        size_t end2 = cols.find(';', i);
        if (end2 == std::string::npos) end2 = cols.size();
        const std::string entry = cols.substr(i, end2 - i);
        // The last colon separates the type, so a column name may itself hold one: "a:b:4" gives
        // "a:b" and 4.
        const size_t colon = entry.rfind(':');
        if (colon != std::string::npos)
          st.cursor.emplace_back(entry.substr(0, colon), int32_t(std::atoi(entry.c_str() + colon + 1)));
        i = end2 + 1;
      }
      return 0;
    }
    if (u.rfind("DROP TABLE ", 0) == 0) {
      const std::string name = trim(text.substr(11));
      std::lock_guard<std::mutex> g(c.mu);
      if (!c.presetTables.erase(name)) return fail(s, "42S02", "Base table or view not found: " + name);
      return 0;
    }
    // Other statements are recorded and succeed without effect.
    return 0;
  }

  // Scripts are not consulted until execute, so a scripted failure of a prepared statement shows
  // there.
  XQStatus prepare(Statement& s, const std::string& text) override {
    appendRecord("prepare " + text);
    s.text = text;
    return 0;
  }

  XQStatus execute(Statement& s) override {
    appendRecord("execute");
    if (XQStatus scripted = script(s, s.text); scripted) return scripted;
    RecState& st = state(s);
    // A statement can be executed again, so tokens left from an unfinished run are dropped.
    st.tokens.clear();
    st.asking = false;
    {
      Controls& c = controls();
      std::lock_guard<std::mutex> g(c.mu);
      for (intptr_t t : c.dataTokens) st.tokens.push_back(reinterpret_cast<void*>(t));
    }
    // Tokens set through the controls come first. Without them, the parameters whose length says
    // that data follows are asked for in binding order, each known by its bound value pointer.
    if (st.tokens.empty())
      for (const XqtsParameterBinding& b : s.parameters)
        if (b.lengths && *b.lengths == XQTS_DATA_AT_EXEC) st.tokens.push_back(b.value);
    s.rowCount = 1;
    return st.tokens.empty() ? XQTS_SUCCESS : XQTS_NEED_DATA;
  }

  // Each call after the first drops the token whose data was just supplied. With tokens A and B,
  // three calls give A, then B, then 0 for done.
  XQStatus paramData(Statement& s, void** token) override {
    RecState& st = state(s);
    if (st.asking && !st.tokens.empty()) st.tokens.erase(st.tokens.begin());
    if (st.tokens.empty()) {
      st.asking = false;
      return 0;
    }
    st.asking = true;
    if (token) *token = st.tokens.front();
    return XQTS_NEED_DATA;
  }

  XQStatus putData(Statement& s, const void* data, int64_t length) override {
    RecState& st = state(s);
    // Data is accepted only after paramData has named a token, and several pieces may follow for
    // the same one.
    if (!st.asking) return fail(s, "HY010", "no parameter is waiting for data");
    std::string line = "put " + std::to_string(reinterpret_cast<intptr_t>(st.tokens.front())) + " " +
                       std::to_string(length);
    // Up to 16 bytes are recorded with their content; for longer pieces the length alone is kept.
    if (data && length > 0 && length <= 16) line += " " + std::string(static_cast<const char*>(data), size_t(length));
    appendRecord(line);
    return 0;
  }

  XQStatus numResultCols(Statement& s, int32_t* count) override {
    *count = int32_t(state(s).cursor.size());
    return 0;
  }

  XQStatus column(Statement& s, int32_t column, std::string& name, int32_t& type) override {
    const RecState& st = state(s);
    // Columns count from 1, while the cursor's vector starts at 0.
    if (column < 1 || size_t(column) > st.cursor.size()) return fail(s, "07009", "no such column");
    name = st.cursor[size_t(column - 1)].first;
    type = st.cursor[size_t(column - 1)].second;
    return 0;
  }

  XQStatus bulkAdd(Statement& s) override {
    appendRecord("rows " + std::to_string(s.rowArraySize));
    s.rowCount = s.rowArraySize;
    return 0;
  }

  XQStatus endTransaction(bool) override { return 0; }

  void closeCursor(Statement& s) override { state(s).cursor.clear(); }

  // Clearing the pointer makes a second release harmless, and a later use starts with new state.
  void release(Statement& s) override {
    delete static_cast<RecState*>(s.backingState);
    s.backingState = nullptr;
  }

 private:
  // Created on first use, so the methods need no set order among themselves.
  RecState& state(Statement& s) {
    if (!s.backingState) s.backingState = new RecState();
    return *static_cast<RecState*>(s.backingState);
  }

  // The status scripted for a statement whose text holds the pattern.
  XQStatus script(Statement& s, const std::string& text) {
    XQStatus status = 0;
    {
      Controls& c = controls();
      std::lock_guard<std::mutex> g(c.mu);
      // The first pattern found in the text decides, even if its status is 0, and later ones are
      // not tried.
      for (const auto& [pattern, scripted] : c.statementScripts) {
        if (text.find(pattern) == std::string::npos) continue;
        status = scripted;
        if (!c.pendingDiagnostics.empty()) {
          s.diagnostics.insert(s.diagnostics.end(), c.pendingDiagnostics.begin(), c.pendingDiagnostics.end());
          // Waiting diagnostics go to the first statement that matches a pattern, and no later one
          // sees them.
          c.pendingDiagnostics.clear();
        }
        break;
      }
    }
    // A scripted error always leaves at least one diagnostic for the caller to read.
    if (status == XQTS_ERROR && s.diagnostics.empty()) s.diagnostics.push_back(Diagnostic{"HY000", 0, "scripted"});
    return status;
  }
};

}  // namespace

std::unique_ptr<Backing> openRecording() { return std::make_unique<RecordingBacking>(); }

}  // namespace edcm
