// Taking a message out of an inbox before delivering it, so that it is delivered once.
//
// A poll claims a message by moving it, under its own name, into a directory of its own in the
// inbox, `inbox/.claimed-{pid}/`, before it writes the message's event line (maildir's move from
// `new/` to `cur/` is the model). The move is one rename: of two processes only one can make it,
// and it takes the file that is at the name at that moment, so a newer file written under the
// same name afterwards stays in the inbox as a new message. The claimed file is what is read,
// delivered and then removed; one that cannot be delivered goes back to the inbox.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/expected.h"

namespace zell::tool {

class InboxClaims {
 public:
  // The claims of the process `pid` in the inbox `inbox`.
  InboxClaims(std::filesystem::path inbox, std::uint64_t pid);
  InboxClaims(const InboxClaims&) = delete;
  InboxClaims& operator=(const InboxClaims&) = delete;
  // Removes this process's claims directory when it is empty.
  ~InboxClaims();

  // Why a message was not claimed.
  struct NotClaimed {
    enum class Reason {
      gone,    // no longer in the inbox: another process claimed it, or its sender took it back
      busy,    // Windows: still open by its writer; it is tried again later
      failed,  // it stays in the inbox; `why` says why
    } reason;
    std::error_code why;  // failed: the system's error
  };

  // Claims the inbox message `message`: where it is now, or why it was not claimed.
  base::Expected<std::filesystem::path, NotClaimed> claim(const std::filesystem::path& message);

  // Puts the claimed message back into the inbox under its own name, or, when a newer message
  // has taken that name meanwhile, under the first free "undelivered-{n}-{name}". Returns where
  // it went, or the error text when it could not be put back.
  using PutBack = base::Expected<std::filesystem::path, std::string>;
  PutBack put_back(const std::filesystem::path& claimed) const;

  // Puts back what polls that ended before delivering it had claimed: the messages in the claims
  // directories of processes that are gone (or of this one, which has claimed nothing yet), and
  // removes those directories. Called by the one poll that holds the perch, before it claims.
  void return_abandoned() const;

 private:
  std::filesystem::path inbox_;
  std::filesystem::path dir_;
  std::uint64_t pid_;
  bool made_ = false;
};

}  // namespace zell::tool
