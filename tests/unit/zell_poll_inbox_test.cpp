// `zell poll` and what senders and other processes do to its inbox and its perch while it
// delivers: each message is delivered once, as it was written, or left in the inbox with a note.
#include <atomic>
#include <chrono>
#include <algorithm>
#include <functional>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "wait_until.h"
#include "text/path.h"
#include "zell/inbox_claim.h"
#include "zell_tool_test_home.h"

using namespace zell::tool_test;

namespace {

using zell::unit_test::wait_until;

// Standard output that lets a sender act while the first event line is being written, as a
// slow reader holds the poll in that write; everything written is kept.
class SenderInTheWrite : public std::streambuf {
 public:
  explicit SenderInTheWrite(std::function<void()> act) : act_(std::move(act)) {}
  std::string text;

 protected:
  int_type overflow(int_type c) override {
    act_once();
    if (!traits_type::eq_int_type(c, traits_type::eof())) text.push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    act_once();
    text.append(s, static_cast<std::size_t>(n));
    return n;
  }

 private:
  void act_once() {
    if (!act_) return;
    auto act = std::move(act_);
    act_ = nullptr;
    act();
  }
  std::function<void()> act_;
};

// The bodies of the event lines in `out`, in order.
std::vector<std::string> bodies_in(const std::string& out, const std::string& id) {
  std::vector<std::string> bodies;
  const std::string head = "EVENT:" + id + " ";
  for (std::size_t at = 0; (at = out.find(head, at)) != std::string::npos;) {
    const auto end = out.find('\n', at);
    bodies.push_back(
        nlohmann::json::parse(out.substr(at + head.size(), end - at - head.size())).at("body"));
    at = end;
  }
  return bodies;
}

// A new message written as senders write one: under a hidden name, then renamed into place.
void send(const fs::path& inbox, const std::string& name, const std::string& body) {
  write(inbox / ".incoming", body);
  fs::rename(inbox / ".incoming", inbox / name);
}

// A claim answers where the message is now, or why it stays in the inbox: gone (claimed by
// another, or taken back), or failed with the system's reason, the message left where it was.
TEST(InboxClaimsTest, AClaimAnswersWhereTheMessageIsOrWhyItStaysInTheInbox) {
  const TempDir tmp = TempDir::create("zell-claim-test").value();
  const auto inbox = tmp.path() / "inbox";
  fs::create_directories(inbox);
  write(inbox / "m.msg", "first");
  using Reason = InboxClaims::NotClaimed::Reason;
  InboxClaims claims(inbox, kLivePid);

  const auto claimed = claims.claim(inbox / "m.msg");
  ASSERT_TRUE(claimed) << claimed.error().why.message();
  EXPECT_EQ(*claimed, inbox / (".claimed-" + std::to_string(kLivePid)) / "m.msg");
  EXPECT_EQ(read_file(*claimed), "first");
  EXPECT_FALSE(present(inbox / "m.msg"));

  const auto again = claims.claim(inbox / "m.msg");
  ASSERT_FALSE(again) << "claimed a message that is no longer in the inbox";
  EXPECT_EQ(again.error().reason, Reason::gone);

  // A newer message under the name of one this process still holds claimed: it cannot be moved
  // beside that one, and stays in the inbox.
  write(inbox / "m.msg", "second");
  const auto taken_name = claims.claim(inbox / "m.msg");
  ASSERT_FALSE(taken_name) << "claimed over a claimed message";
  EXPECT_EQ(taken_name.error().reason, Reason::failed);
  EXPECT_EQ(taken_name.error().why, std::errc::file_exists) << taken_name.error().why.message();
  EXPECT_EQ(read_file(inbox / "m.msg"), "second");
  EXPECT_EQ(read_file(*claimed), "first");

  // No claims directory can be made in an inbox that is not there.
  InboxClaims nowhere(tmp.path() / "no-inbox", kLivePid);
  const auto no_dir = nowhere.claim(tmp.path() / "no-inbox" / "m.msg");
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().reason, Reason::failed);
  EXPECT_TRUE(no_dir.error().why) << "no reason given";
}

TEST(InboxClaimsTest, APutBackAnswersWhereTheMessageWentOrWhyItCouldNotGoBack) {
  const TempDir tmp = TempDir::create("zell-put-back-test").value();
  const auto inbox = tmp.path() / "inbox";
  fs::create_directories(inbox);
  write(inbox / "m.msg", "first");
  InboxClaims claims(inbox, kLivePid);

  const auto claimed = claims.claim(inbox / "m.msg");
  ASSERT_TRUE(claimed) << claimed.error().why.message();
  const auto back = claims.put_back(*claimed);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, inbox / "m.msg");
  EXPECT_EQ(read_file(inbox / "m.msg"), "first");

  // A newer message took the name meanwhile: the first free undelivered name.
  const auto again = claims.claim(inbox / "m.msg");
  ASSERT_TRUE(again) << again.error().why.message();
  write(inbox / "m.msg", "second");
  const auto beside = claims.put_back(*again);
  ASSERT_TRUE(beside) << beside.error();
  EXPECT_EQ(*beside, inbox / "undelivered-1-m.msg");
  EXPECT_EQ(read_file(inbox / "undelivered-1-m.msg"), "first");
  EXPECT_EQ(read_file(inbox / "m.msg"), "second");

  // A claimed message that is no longer there cannot go back, and says why.
  const auto third = claims.claim(inbox / "m.msg");
  ASSERT_TRUE(third) << third.error().why.message();
  fs::remove(*third);
  const auto lost = claims.put_back(*third);
  ASSERT_FALSE(lost) << "put back a message that is gone, to " << *lost;
  const std::string told =
      "cannot put " + zell::text::path_bytes(*third) + " back into the inbox: ";
  EXPECT_EQ(lost.error().rfind(told, 0), 0u) << lost.error();
  EXPECT_GT(lost.error().size(), told.size()) << "no reason given";
}

TEST(PollInbox, EachMessageIsDeliveredOnceAsItWasWritten) {
  enum class Sender { idle, same_name, same_name_and_time, same_name_after_the_pulse };
  struct Case {
    const char* what;
    std::string body;
    Sender sender;  // what a sender does while the first event line is written
    std::vector<std::string> delivered;
    std::string left;  // what stays in the inbox under the message's name ("" for nothing)
    const char* note;  // the one line on standard error, or ""
  };
  const std::string not_utf8("caf\xe9 \xff\xfe", 7);
  constexpr char kTextWithNul[] = "nul \0 and \xc3\xa9 \xe2\x80\xa8 end";
  const std::string text_with_nul(kTextWithNul, sizeof kTextWithNul - 1);
  const Case cases[] = {
      {"UTF-8 text, a NUL and a line separator included, arrives byte for byte", text_with_nul,
       Sender::idle, {text_with_nul}, "", ""},
      {"same name written anew while the event line is written", "first", Sender::same_name,
       {"first", "second"}, "", ""},
      {"same name and modification time written anew while the event line is written", "first",
       Sender::same_name_and_time, {"first", "second"}, "", ""},
      // The quiet that ends the poll counts from the last delivery, not from the poll's start.
      {"same name written anew by a reader slower than the pulse interval", "first",
       Sender::same_name_after_the_pulse, {"first", "second"}, "", ""},
      {"a body that is not UTF-8 stays as it is, with a note", not_utf8, Sender::idle, {},
       not_utf8, "zell poll: message m.msg is not UTF-8 text; left in the inbox undelivered\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Home h;
    const auto inbox = h.root() / "in" / "inbox";
    send(inbox, "m.msg", c.body);
    const auto first_time = fs::last_write_time(inbox / "m.msg");
    SenderInTheWrite out([&] {
      if (c.sender == Sender::idle) return;
      if (c.sender == Sender::same_name_after_the_pulse) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      }
      send(inbox, "m.msg", "second");
      if (c.sender == Sender::same_name_and_time) fs::last_write_time(inbox / "m.msg", first_time);
    });
    std::ostream out_stream(&out);
    std::ostringstream err;
    const Environment env{{"HOME", h.path().string()}, {"KIV_HOME", h.kiv().string()}};
    Invocation inv{{}, env, std::nullopt, kToolPid, kToolPid, out_stream, err};
    PollRequest req;
    req.id = "in";
    req.pulse_interval = 1;  // every message, then a quiet second
    ASSERT_EQ(run_poll(req, inv), 0) << err.str();

    EXPECT_EQ(bodies_in(out.text, "in"), c.delivered) << out.text;
    EXPECT_EQ(err.str(), c.note);
    if (c.left.empty()) {
      EXPECT_FALSE(present(inbox / "m.msg")) << read_file(inbox / "m.msg");
    } else {
      EXPECT_EQ(read_file(inbox / "m.msg"), c.left);
    }
    std::vector<std::string> others;
    for (const auto& e : fs::directory_iterator(inbox)) {
      if (e.path().filename() != "m.msg") others.push_back(e.path().filename().string());
    }
    EXPECT_TRUE(others.empty()) << "nothing else is left in the inbox: " << others.front();
  }
}

// A message that another process takes first is passed over in silence; one that cannot be
// claimed is told once, however often the poll looks at it, and stays; one that cannot go back
// into the inbox after all is told with where it is.
TEST(PollInbox, AMessageThatCannotBeClaimedOrPutBackIsToldOnce) {
  enum class Meddler {
    takes_second,
    holds_seconds_claim,
    takes_first_from_claims,
    writes_first_anew_as_text,
  };
  struct Case {
    const char* what;
    Meddler meddler;
    std::string first;  // the first message's body; the second's is "second"
    std::vector<std::string> delivered;
    std::string left;  // the second message's body, as it stays in the inbox ("" for gone)
    std::vector<std::string> told;  // standard error, a line each (a trailing "*": its start)
  };
  const Case cases[] = {
      {"the second is taken by another process before its claim", Meddler::takes_second,
       "first", {"first"}, "", {}},
      {"the second's name is held in the claims already", Meddler::holds_seconds_claim, "first",
       {"first"}, "second", {"zell poll: cannot claim message b.msg: *"}},
      {"the first, not UTF-8, is taken from the claims before it goes back",
       Meddler::takes_first_from_claims, "\xff", {"second"}, "",
       {"zell poll: message a.msg is not UTF-8 text; left in the inbox undelivered",
        "zell poll: cannot put *"}},
      {"the first, not UTF-8, is written anew as text: it is taken up again",
       Meddler::writes_first_anew_as_text, "\xff", {"second", "now text"}, "",
       {"zell poll: message a.msg is not UTF-8 text; left in the inbox undelivered"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Home h;
    const auto inbox = h.root() / "in" / "inbox";
    const auto claims = inbox / (".claimed-" + std::to_string(kToolPid));
    send(inbox, "a.msg", c.first);
    send(inbox, "b.msg", "second");
    fs::last_write_time(inbox / "a.msg", fs::last_write_time(inbox / "b.msg") - std::chrono::hours(1));
    // Standard output acts at the first event line, standard error at the first note.
    SenderInTheWrite out([&] {
      if (c.meddler == Meddler::takes_second) fs::remove(inbox / "b.msg");
      if (c.meddler == Meddler::holds_seconds_claim) write(claims / "b.msg", "held");
      if (c.meddler == Meddler::writes_first_anew_as_text) send(inbox, "a.msg", "now text");
    });
    SenderInTheWrite err([&] {
      if (c.meddler == Meddler::takes_first_from_claims) fs::remove(claims / "a.msg");
    });
    std::ostream out_stream(&out), err_stream(&err);
    const Environment env{{"HOME", h.path().string()}, {"KIV_HOME", h.kiv().string()}};
    Invocation inv{{}, env, std::nullopt, kToolPid, kToolPid, out_stream, err_stream};
    PollRequest req;
    req.id = "in";
    req.pulse_interval = 1;  // a quiet second: the poll looks at the inbox some fifty times
    ASSERT_EQ(run_poll(req, inv), 0) << err.text;

    EXPECT_EQ(bodies_in(out.text, "in"), c.delivered) << out.text;
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = err.text.find('\n', at)) != std::string::npos; at = end + 1) {
      lines.push_back(err.text.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), c.told.size()) << err.text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const auto& want = c.told[i];
      if (want.back() == '*') {
        const auto head = want.substr(0, want.size() - 1);
        EXPECT_EQ(lines[i].substr(0, head.size()), head) << lines[i];
        EXPECT_GT(lines[i].size(), head.size()) << "no reason given: " << lines[i];
      } else {
        EXPECT_EQ(lines[i], want);
      }
    }
    if (c.left.empty()) {
      EXPECT_FALSE(present(inbox / "b.msg")) << read_file(inbox / "b.msg");
    } else {
      EXPECT_EQ(read_file(inbox / "b.msg"), c.left);
    }
  }
}

#ifdef __linux__
// A message whose read fails (a link to the process's memory from address 0, never mapped: EIO)
// is told once and stays, a link as it was.
TEST(PollInbox, AMessageThatCannotBeReadIsToldOnceAndStays) {
  Home h;
  const auto inbox = h.root() / "unread" / "inbox";
  fs::create_directories(inbox);
  fs::create_symlink("/proc/self/mem", inbox / "m.msg");
  PollRequest req;
  req.id = "unread";
  req.pulse_interval = 1;
  ASSERT_EQ(h.poll(req), 0) << h.err;
  EXPECT_EQ(h.err, "zell poll: message m.msg cannot be read; left in the inbox undelivered\n");
  EXPECT_EQ(h.out, std::string(contract::kPulseTrigger) + "\n");
  EXPECT_EQ(fs::read_symlink(inbox / "m.msg"), "/proc/self/mem");
}
#endif

TEST(PollInbox, MessagesClaimedByAPollThatDiedAreDeliveredByTheNext) {
  Home h;
  const auto inbox = h.root() / "heir" / "inbox";
  // Two polls that died between their claims and their deliveries (their pids between them hold
  // the digits 0 and 9), and one that is still at work.
  const auto dead = inbox / (".claimed-" + std::to_string(kNoSuchPid));
  const auto other_dead = inbox / ".claimed-4294967290";
  const auto alive = inbox / (".claimed-" + std::to_string(kLivePid));
  write(other_dead / "left.msg", "left behind");
  write(dead / "clash.msg", "claimed before the newer one came");
  write(inbox / "clash.msg", "newer");
  write(alive / "busy.msg", "being delivered");
  // Directories that only look like claims (no pid after the prefix) are no poll's: left alone.
  write(inbox / ".claimed-x1" / "odd.msg", "not a claim");
  write(inbox / ".claimed-12x" / "odd.msg", "not a claim either");
  PollRequest req;
  req.id = "heir";
  req.pulse_interval = 0;
  ASSERT_EQ(h.poll(req), 0) << h.err;

  auto bodies = bodies_in(h.out, "heir");
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies, (std::vector<std::string>{"claimed before the newer one came", "left behind",
                                              "newer"}))
      << "the abandoned claim was not put back: " << h.out;
  EXPECT_FALSE(present(dead));
  EXPECT_FALSE(present(other_dead));
  EXPECT_EQ(read_file(alive / "busy.msg"), "being delivered")
      << "a living poll's claim is its own";
  EXPECT_EQ(read_file(inbox / ".claimed-x1" / "odd.msg"), "not a claim");
  EXPECT_EQ(read_file(inbox / ".claimed-12x" / "odd.msg"), "not a claim either");
}

TEST(Poll, StopsListeningWhenItsPerchIsRemovedOrReplaced) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "removed");
    Home h;
    const auto perch = h.root() / "gone";
    PollRequest req;
    req.id = "gone";
    req.once = true;  // no pulse: only a message ends a poll that goes on
    int code = -1;
    std::atomic<bool> done{false};
    std::thread poller([&] {
      code = h.poll(req);
      done = true;
    });
    EXPECT_TRUE(wait_until([&] { return done || present(perch / "ready"); }));
    std::error_code ec;
    fs::remove_all(perch, ec);
    if (present(perch / ".poll-lock")) {
      // Windows may refuse to delete a file that is open (wine does, "Access denied"): then no
      // one can take the perch from the poll, which rightly goes on.
      send(perch / "inbox", "end.msg", "ends the poll");
      poller.join();
      GTEST_SKIP() << "the lock file of a running poll cannot be removed here: " << ec.message();
    }
    if (replaced) write(perch / ".poll-lock", "");
    // It looks every 20 ms; ten seconds only bound a poll that goes on.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool stopped = done;
    if (!stopped) send(perch / "inbox", "end.msg", "ends a poll that went on");
    poller.join();
    EXPECT_TRUE(stopped) << "the poll went on listening on a perch that is no longer its own";
    EXPECT_EQ(code, 1);
    EXPECT_EQ(h.err, "zell poll: the perch " + zell::text::path_bytes(perch) +
                         " was removed or replaced while this poll listened on it; it stops "
                         "listening\n");
    EXPECT_FALSE(present(perch / "status")) << "the perch it lost is left alone";
  }
}

TEST(PollInbox, ALinkToAFileIsAMessageWhoseDeliveryRemovesTheLinkOnly) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need a privilege there";
#else
  Home h;
  const auto inbox = h.root() / "links" / "inbox";
  write(h.path() / "outside.txt", "absolute");
  write(inbox / ".beside", "relative");
  fs::create_symlink(h.path() / "outside.txt", inbox / "a.msg");
  fs::create_symlink(".beside", inbox / "b.msg");
  fs::create_symlink(h.path() / "nothing", inbox / "dangling.msg");
  fs::create_symlink(h.path(), inbox / "directory.msg");
  PollRequest req;
  req.id = "links";
  req.pulse_interval = 0;
  ASSERT_EQ(h.poll(req), 0) << h.err;
  auto bodies = bodies_in(h.out, "links");
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies, (std::vector<std::string>{"absolute", "relative"})) << h.err;
  EXPECT_FALSE(present(inbox / "a.msg"));
  EXPECT_FALSE(present(inbox / "b.msg"));
  EXPECT_EQ(read_file(h.path() / "outside.txt"), "absolute") << "the target is kept";
  EXPECT_EQ(read_file(inbox / ".beside"), "relative");
  EXPECT_TRUE(present(inbox / "dangling.msg"));
  EXPECT_TRUE(present(inbox / "directory.msg"));
  EXPECT_EQ(h.err, "");
#endif
}

}  // namespace
