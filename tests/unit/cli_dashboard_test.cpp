// SPDX-License-Identifier: Apache-2.0
// The dashboard server's rules that need no server: which Authorization
// headers carry the token, which --listen texts are addresses and which of
// them are loopback ones, the page's language by locale, and the event hub
// that no reader may stall.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <thread>

#include "cli/DashboardPage.h"
#include "cli/DashboardServer.h"
#include "cli/EventHub.h"

using namespace qim::cli;

namespace {

// EVP_EncodeBlock writes four characters for every three input bytes, rounded up, and then a NUL,
// so the buffer has one byte more than the text. "supervisor:" and the 22-character token make 33
// bytes: 11 groups, 44 characters, a buffer of 45.
std::string base64(const std::string& text) {
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  // The count returned leaves out the terminating NUL. Without this cut the NUL would stay in the
  // string and end up inside the header under test.
  out.resize(std::size_t(n));
  return out;
}

}  // namespace

TEST(CliDashboard, AuthorizationCarriesTheTokenAsBearerOrBasicPassword) {
  const std::string token = "0123456789abcdef-token";
  // The check gets only this digest; the token itself appears nowhere but in the headers built
  // below.
  const std::string digest = tokenDigest(token);
  const struct {
    std::string header;
    bool carries;
  } cases[] = {
      {"Bearer " + token, true},
      {"bearer " + token, true},  // the scheme is case-insensitive
      {"Basic " + base64("supervisor:" + token), true},
      {"Basic " + base64(":" + token), true},
      {"", false},
      {"Bearer", false},
      {"Bearer ", false},
      {"Bearer " + token + "x", false},
      {"Bearer " + token.substr(1), false},
      {"Bearer  " + token, false},
      {"Token " + token, false},
      {"Basic " + base64(token), false},  // no user:password pair
      {"Basic " + base64("supervisor:wrong"), false},
      {"Basic !!!!", false},
  };
  for (const auto& c : cases) EXPECT_EQ(authorizationCarries(c.header, digest), c.carries) << c.header;
}

TEST(CliDashboard, ListenAddressesAndWhichAreLoopback) {
  const struct {
    const char* text;
    bool valid;
    const char* host;
    int port;
    bool loopback;
  } cases[] = {
      {"127.0.0.1:8080", true, "127.0.0.1", 8080, true},
      {"127.1.2.3:0", true, "127.1.2.3", 0, true},
      {"localhost:9000", true, "127.0.0.1", 9000, true},
      {"[::1]:8080", true, "::1", 8080, true},
      {"0.0.0.0:8080", true, "0.0.0.0", 8080, false},
      {"192.168.1.20:80", true, "192.168.1.20", 80, false},
      {"[::]:8080", true, "::", 8080, false},
      {"8080", false, "", 0, false},
      {":8080", false, "", 0, false},
      {"127.0.0.1:", false, "", 0, false},
      {"127.0.0.1:65536", false, "", 0, false},
      {"127.0.0.1:-1", false, "", 0, false},
      {"example.org:80", false, "", 0, false},
      {"[::1:8080", false, "", 0, false},
  };
  for (const auto& c : cases) {
    ServeAddress a;
    std::string error;
    ASSERT_EQ(parseServeAddress(c.text, a, error), c.valid) << c.text;
    if (!c.valid) {
      // A refusal has to quote the text it was given, so the user can see which address was meant.
      EXPECT_NE(error.find(c.text), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(a.host, c.host) << c.text;
    EXPECT_EQ(a.port, c.port) << c.text;
    EXPECT_EQ(a.loopback(), c.loopback) << c.text;
  }
}

TEST(CliDashboard, PageLanguageFollowsTheLocaleAsTheWindowsDo) {
  const struct {
    // A set language decides over messages (en_US with zh_CN gives Chinese), but not when messages
    // is C, C.UTF-8 or POSIX: those rows stay Chinese although language says en.
    const char* messages;
    const char* language;
    PageLanguage expected;
  } cases[] = {
      {"", "", PageLanguage::Chinese},
      {"C", "en", PageLanguage::Chinese},
      {"C.UTF-8", "en", PageLanguage::Chinese},
      {"POSIX", "en", PageLanguage::Chinese},
      {"en_US.UTF-8", "", PageLanguage::English},
      {"en_GB", "", PageLanguage::English},
      {"zh_CN.UTF-8", "", PageLanguage::Chinese},
      {"de_DE.UTF-8", "en:de", PageLanguage::English},
      {"en_US.UTF-8", "zh_CN", PageLanguage::Chinese},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pageLanguageForLocale(c.messages, c.language), c.expected) << c.messages << " / " << c.language;
}

TEST(CliDashboard, EventHubKeepsOrderAndCutsOffOnlyAReaderThatFellBehind) {
  EventHub hub;
  std::vector<HubEvent> got;
  // The first argument is the last id the reader has seen, 0 for none. With nothing published, a
  // wait of zero comes back as Timeout at once.
  EXPECT_EQ(hub.next(0, 10, std::chrono::milliseconds(0), got), EventHub::Wait::Timeout);

  // A reader waiting is woken by the publisher.
  std::thread reader([&] {
    // The thread fills a vector of its own, since got belongs to the main thread. The check holds
    // whether the publish comes before or during the wait.
    std::vector<HubEvent> events;
    EXPECT_EQ(hub.next(0, 10, std::chrono::seconds(30), events), EventHub::Wait::Events);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().id, 1u);
  });
  // One call publishes two events, which get the ids 1 and 2.
  hub.publish({"a", "b"});
  reader.join();

  // A reader that has seen 1 gets just the event with id 2.
  ASSERT_EQ(hub.next(1, 10, std::chrono::milliseconds(0), got), EventHub::Wait::Events);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, "b");

  // The publisher never waits: a reader still at 2 after the ring moved on
  // is told it fell behind; one at the latest is not.
  std::vector<std::string> many(kEventRingSize + 5, "x");
  // Ids now run up to kEventRingSize + 7. With kEventRingSize events kept, the oldest is 8, so a
  // reader at 2 can no longer get 3.
  hub.publish(many);
  EXPECT_EQ(hub.next(2, 10, std::chrono::milliseconds(0), got), EventHub::Wait::TooFarBehind);
  const uint64_t last = hub.lastId();
  EXPECT_EQ(last, kEventRingSize + 7);
  // Three events follow last - 3, but the limit is 2: the reader gets the older two, last - 2 and
  // last - 1, and would fetch the rest with its next call.
  ASSERT_EQ(hub.next(last - 3, 2, std::chrono::milliseconds(0), got), EventHub::Wait::Events);
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, last - 2);

  hub.close();
  // A reader with nothing left to fetch learns of the close at once instead of sitting out its 30
  // seconds.
  EXPECT_EQ(hub.next(last, 10, std::chrono::seconds(30), got), EventHub::Wait::Closed);
}
