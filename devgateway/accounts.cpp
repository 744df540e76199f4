/*
 * Keeps accounts by phone number and session tokens that point back to a phone number, both
 * guarded by one mutex. Signing in checks the password and stores a fresh token; later requests
 * present that token, and authorize turns it back into the phone number. The public methods take
 * the lock themselves and the mutex is not recursive, so none of them may be called while it is
 * held.
 */
#include "accounts.h"

#include <algorithm>
#include <iterator>

#include "random_text.h"

namespace corvane::devgateway {
namespace {

constexpr std::size_t kTokenBytes = 24;

// Runs under the caller's lock. It scans the whole map, because sessions are keyed by token and
// one phone may hold several.
void end_sessions_of(std::map<std::string, std::string, std::less<>>& sessions,
                     std::string_view phone) {
  std::erase_if(sessions, [phone](const auto& entry) { return entry.second == phone; });
}

}  // namespace

bool AccountStore::exists(std::string_view phone) const {
  const std::lock_guard lock(mutex_);
  return accounts_.contains(phone);
}

bool AccountStore::add(Account account) {
  const std::lock_guard lock(mutex_);
  // The key is a separate copy, since the account it is read from is moved away in the next
  // statement.
  const std::string phone = account.phone;
  return accounts_.try_emplace(phone, std::move(account)).second;
}

void AccountStore::put(Account account) {
  const std::lock_guard lock(mutex_);
  end_sessions_of(sessions_, account.phone);
  const std::string phone = account.phone;
  accounts_.insert_or_assign(phone, std::move(account));
}

std::expected<std::string, Refusal> AccountStore::sign_in(std::string_view phone,
                                                          std::string_view password) {
  {
    // The lock ends with this block, before open_session takes the same mutex; holding it across
    // that call would deadlock.
    const std::lock_guard lock(mutex_);
    const auto account = accounts_.find(phone);
    if (account == accounts_.end()) return std::unexpected(Refusal{404, "该手机号尚未注册"});
    if (account->second.password != password)
      return std::unexpected(Refusal{401, "手机号或密码错误"});
  }
  return open_session(phone);
}

std::string AccountStore::open_session(std::string_view phone) {
  std::string token = random_hex("cvs_", kTokenBytes);
  const std::lock_guard lock(mutex_);
  sessions_.insert_or_assign(token, std::string(phone));
  return token;
}

void AccountStore::close_session(std::string_view token) {
  const std::lock_guard lock(mutex_);
  if (const auto session = sessions_.find(token); session != sessions_.end())
    sessions_.erase(session);
}

std::expected<std::string, Refusal> AccountStore::authorize(const httplib::Request& request) const {
  const std::optional<std::string> token = bearer_token(request);
  if (!token) return std::unexpected(Refusal{401, "请先登录"});
  const std::lock_guard lock(mutex_);
  const auto session = sessions_.find(*token);
  // open_session does not check that the phone has an account, so a token without one is turned
  // away here.
  if (session == sessions_.end() || !accounts_.contains(session->second))
    return std::unexpected(Refusal{401, "登录已失效，请重新登录"});
  return session->second;
}

std::optional<Account> AccountStore::find(std::string_view phone) const {
  const std::lock_guard lock(mutex_);
  const auto account = accounts_.find(phone);
  if (account == accounts_.end()) return std::nullopt;
  return account->second;
}

bool AccountStore::update(std::string_view phone, const std::function<void(Account&)>& change) {
  const std::lock_guard lock(mutex_);
  const auto account = accounts_.find(phone);
  if (account == accounts_.end()) return false;
  // The callback runs with the mutex held, so it must not call back into this store.
  change(account->second);
  return true;
}

std::optional<std::string> AccountStore::owner_of_key(std::string_view key) const {
  const std::lock_guard lock(mutex_);
  // Keys have no index, so this walks the accounts in phone order and the first owner found wins.
  for (const auto& [phone, account] : accounts_) {
    if (std::ranges::any_of(account.keys, [key](const ApiKey& owned) { return owned.key == key; }))
      return phone;
  }
  return std::nullopt;
}

std::size_t AccountStore::session_count(std::string_view phone) const {
  const std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::ranges::count_if(
      sessions_, [phone](const auto& entry) { return entry.second == phone; }));
}

}  // namespace corvane::devgateway
