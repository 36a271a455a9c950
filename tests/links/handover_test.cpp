#include "links/handover.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace quorvi::links {
namespace {

struct Handed {
  const char* address;
  const char* expected;  // what the desktop is given
};

void PrintTo(const Handed& handed, std::ostream* out) { *out << handed.address; }

class HandedOver : public testing::TestWithParam<Handed> {};

TEST_P(HandedOver, GoesToTheDesktopInItsParsedForm) {
  const auto result = address_for_desktop(GetParam().address);
  ASSERT_TRUE(result.ok()) << result.error().text;
  EXPECT_EQ(*result, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Links, HandedOver,
    testing::Values(
        Handed{"https://example.com/a?b=1", "https://example.com/a?b=1"},
        Handed{"http://example.com", "http://example.com/"},
        Handed{"HTTPS://Example.COM:443/x#top", "https://example.com/x#top"},
        Handed{"https://example.com:8443/", "https://example.com:8443/"},
        Handed{"mailto:someone@example.com?subject=hi", "mailto:someone@example.com?subject=hi"},
        // Hosts go out in their ASCII form: the handler cannot be shown a
        // look-alike of another name.
        Handed{"https://bücher.example/", "https://xn--bcher-kva.example/"},
        Handed{"https://例子.测试/路径", "https://xn--fsqu00a.xn--0zwm56d/%E8%B7%AF%E5%BE%84"},
        // Spaces and controls are encoded, never passed raw to a command line.
        Handed{"https://example.com/a b\"c", "https://example.com/a%20b%22c"}));

struct Refused {
  const char* address;
  const char* why;
};

class NotHandedOver : public testing::TestWithParam<Refused> {};

TEST_P(NotHandedOver, IsRefusedWithAReason) {
  const auto result = address_for_desktop(GetParam().address);
  ASSERT_FALSE(result.ok()) << GetParam().why << ": handed over as " << *result;
  EXPECT_FALSE(result.error().text.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Links, NotHandedOver,
    testing::Values(Refused{"javascript:alert(1)", "script"},
                    Refused{"JavaScript:alert(1)", "script in upper case"},
                    Refused{" javascript:alert(1)", "script after a space the parser strips"},
                    Refused{"java\tscript:alert(1)", "script with a tab the parser drops"},
                    Refused{"file:///etc/passwd", "local file"},
                    Refused{"data:text/html,<script>alert(1)</script>", "data"},
                    Refused{"quorvi://localhost/", "the page's own scheme"},
                    Refused{"ftp://example.com/", "other special scheme"},
                    Refused{"x-https://example.com/", "scheme that only starts like https"},
                    Refused{"https.evil:example.com", "scheme that only starts like https"},
                    Refused{"//example.com/", "relative address"}, Refused{"https://", "no host"},
                    Refused{"https://user@example.com/", "user name"},
                    Refused{"https://example.com:pw@evil.example/", "user name and password"},
                    Refused{"https://:pw@example.com/", "password alone"},
                    Refused{"https://exa%00mple.com/", "encoded NUL in the host"},
                    Refused{"https://exa mple.com/", "space in the host"},
                    Refused{"https://example.com:99999/", "port out of range"},
                    Refused{"mailto:", "empty mail address"}, Refused{"", "empty"}));

// A mail program given "attach=" may attach a local file the user never
// chose; only the fields of a message the user sees are handed over.
INSTANTIATE_TEST_SUITE_P(
    MailFields, HandedOver,
    testing::Values(
        Handed{"mailto:a@example.com?attach=/home/u/.ssh/id_ed25519", "mailto:a@example.com"},
        Handed{"mailto:a@example.com?Attach=/etc/passwd&ATTACHMENT=x", "mailto:a@example.com"},
        Handed{"mailto:a@example.com?%61ttach=/etc/passwd", "mailto:a@example.com"},
        Handed{"mailto:a@example.com?subject=hi&attachment=/etc/passwd&body=text",
               "mailto:a@example.com?subject=hi&body=text"},
        Handed{"mailto:a@example.com?In-Reply-To=%3Cx@y%3E&X-Mailer=z&from=b@example.com",
               "mailto:a@example.com"},
        Handed{"mailto:a@example.com?Subject=Hi&CC=c@example.com&Bcc=d@example.com&TO=e@example."
               "com&Body=x",
               "mailto:a@example.com?Subject=Hi&CC=c@example.com&Bcc=d@example.com&TO=e@example."
               "com&Body=x"},
        Handed{"mailto:a@example.com?%73ubject=hi", "mailto:a@example.com?%73ubject=hi"},
        // Values keep their encoding: an encoded '&' stays inside the subject.
        Handed{"mailto:a@example.com?subject=%E4%BD%A0%26attach%3Dx&body=a%20b%0D%0Ac",
               "mailto:a@example.com?subject=%E4%BD%A0%26attach%3Dx&body=a%20b%0D%0Ac"},
        Handed{"mailto:a@example.com,b@example.com?&&subject=&attach&body",
               "mailto:a@example.com,b@example.com?subject=&body"},
        Handed{"mailto:a%20b@example.com?x=1", "mailto:a%20b@example.com"},
        // Names that only start like a kept field are not kept.
        Handed{"mailto:a@example.com?subjects=x&bodyattach=y&to2=z", "mailto:a@example.com"},
        Handed{"mailto:a@example.com?subject=hi#&attach=/etc/passwd",
               "mailto:a@example.com?subject=hi"},
        Handed{"mailto:a@example.com?", "mailto:a@example.com"}));

TEST(LinkLength, AddressesUpToTheLimitPassAndLongerOnesAreRefused) {
  const std::string prefix = "https://example.com/";
  const std::string at_limit = prefix + std::string(kMaxLinkLength - prefix.size(), 'a');
  const auto accepted = address_for_desktop(at_limit);
  ASSERT_TRUE(accepted.ok()) << accepted.error().text;
  EXPECT_EQ(*accepted, at_limit);

  EXPECT_FALSE(address_for_desktop(at_limit + "a").ok());
  // Short as typed, over the limit once encoded.
  const std::string spaces = prefix + std::string(kMaxLinkLength / 2, ' ') + "x";
  EXPECT_FALSE(address_for_desktop(spaces).ok());
}

TEST(LinkFailureScript, CarriesAnyReasonAsOneJavaScriptStringLiteral) {
  // Quotes, a line break, a script end tag and a broken UTF-8 byte (as a
  // desktop's error text might hold) stay inside the string.
  const std::string script = link_failure_script("no \"handler\"\n</script>\xFF");
  EXPECT_EQ(script,
            "window.dispatchEvent(new CustomEvent(\"quorvi-link-failed\", {detail: "
            "{\"reason\":\"no \\\"handler\\\"\\n</script>\xEF\xBF\xBD\"}}))");
}

}  // namespace
}  // namespace quorvi::links
