// Every page rendered through the site's real templates with hostile text in
// every field: nothing executable may reach the document.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/generator/html.h"
#include "internal/generator/testing/helpers.h"
#include "internal/nostr/client.h"
#include "internal/nostr/testing/fake_pool.h"
#include "internal/nostr/testing/fixtures.h"

namespace generator {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Text that breaks out of every context it could land in.
const std::string kHostile =
    "\"'><script>alert(1)</script><img src=x onerror=alert(2)></title></textarea></style>"
    "<svg onload=alert(3)>{{.}}]]></script><a href=\"javascript:alert(4)\">x</a>\n\\u003c<!--";
// Harmful in two ways: as a link target through its scheme, and as attribute text through the
// quote that closes the attribute.
const std::string kHostileURL = "javascript:alert(5)//\"><script>alert(6)</script>";
// The scheme is an ordinary one, so a check of the scheme lets it pass; only escaping the quote
// keeps onerror from becoming an attribute.
const std::string kHostileHTTPS = "https://x.test/\" onerror=\"alert(7)";

// Sets up a generator whose site settings, author profiles and page items all carry hostile text.
// Profiles travel from the fake pool through the client, so they reach the pages as fetched data.
// Tests build items with the helpers below and hand each rendered page to ExpectHarmless.
class HostileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nostr::testing::Author& a = author;
    nlohmann::json profile = {{"name", kHostile},        {"display_name", kHostile}, {"about", kHostile},
                              {"picture", kHostileURL},  {"website", kHostileURL},   {"nip05", kHostile},
                              {"lud16", kHostile},       {"banner", kHostileURL}};
    // A Nostr profile is a kind 0 event whose content is the profile as JSON text, hence the dump.
    // The relay address has to match one given to the client below.
    pool->Add("ws://profiles.test", {a.Signed(0, 10, {}, profile.dump())});
    nlohmann::json profile2 = profile;
    // The second author differs in two fields: a picture with an acceptable scheme, and an empty
    // display name, so that pages also meet a profile without one.
    profile2["picture"] = kHostileHTTPS;
    profile2["display_name"] = "";
    pool->Add("ws://profiles.test", {author2.Signed(0, 10, {}, profile2.dump())});
    client = std::make_shared<nostr::Client>(pool, "", std::vector<std::string>{"ws://profiles.test"},
                                             std::vector<std::string>{kHostileURL, kHostile});
    auto g = NewHTMLGenerator("templates", kHostileURL, kHostile, kHostileURL, kHostile, client);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use gen
    // without checking it.
    ASSERT_TRUE(g) << g.error().message();
    gen = *g;
  }

  // Checks one rendered page; name tells which page failed. The ASSERT leaves only this helper and
  // not the calling test, so a caller that goes on to read the page has to check it itself.
  static void ExpectHarmless(const std::string& name, const errors::Result<std::string>& page) {
    ASSERT_TRUE(page) << name << ": " << page.error().message();
    EXPECT_THAT(generator::testing::FindExecutable(*page), IsEmpty()) << name;
    // These look for the raw markup. Properly escaped text contains "&lt;script&gt;alert" instead
    // and does not match.
    EXPECT_EQ(page->find("<script>alert"), std::string::npos) << name;
    EXPECT_EQ(page->find("<svg onload"), std::string::npos) << name;
    // The closing tag shows that the template ran to its end; a page cut short could pass the
    // other checks merely by lacking content.
    EXPECT_NE(page->find("</html>"), std::string::npos) << name;
    for (const auto& s : generator::testing::JSONLDScripts(*page)) {
      // accept reports invalid JSON as false instead of throwing, so the failing script can be
      // printed.
      EXPECT_TRUE(nlohmann::json::accept(s)) << name << ": " << s;
    }
  }

  std::vector<WikiPageInfo> wikiPages() const {
    // The plain third entry puts an ordinary page beside the two hostile ones.
    return {{kHostile, kHostile}, {kHostileURL, kHostileURL}, {"ok", "Fine"}};
  }
  // The body is ordinary markup, and the caller picks the author: a key with a stored profile, or
  // text that is no key at all.
  BlogItemInfo blogItem(const std::string& author) const {
    return {kHostile, kHostile, kHostile, "<p>body</p>", author, kHostileURL, 1709647629, kHostile, kHostile};
  }
  ArticleItemInfo articleItem(const std::string& author) const {
    // Uses the https variant where blogItem has the javascript: one, so the two item kinds
    // together cover both URL forms.
    return {kHostile, kHostile, kHostile, "<p>body</p>", author, kHostileHTTPS, 1709647629, kHostile, kHostile};
  }
  EBookInfo ebook(const std::string& author) const {
    return {kHostile, kHostile, kHostile, author, kHostile, kHostileURL, kHostile, 1, kHostileURL, kHostile, kHostile};
  }
  FeedItemInfo feedItem() const { return {kHostile, kHostile, kHostile, kHostile, kHostile, kHostileURL}; }

  // Created with the fixture, before SetUp, which adds events to it and shares it with the client.
  std::shared_ptr<nostr::testing::FakePool> pool = std::make_shared<nostr::testing::FakePool>();
  std::shared_ptr<nostr::Client> client;
  std::shared_ptr<HTMLGenerator> gen;
  nostr::testing::Author author, author2;
};

TEST_F(HostileTest, ListingPages) {
  // Two authors have stored profiles and the third is not a key, so each listing shows items with
  // and without a profile to draw on.
  std::vector<std::string> authors = {author.pub(), author2.pub(), kHostile};
  std::vector<ArticleItemInfo> articles;
  std::vector<BlogItemInfo> blog;
  std::vector<EBookInfo> books;
  for (const auto& a : authors) {
    articles.push_back(articleItem(a));
    blog.push_back(blogItem(a));
    books.push_back(ebook(a));
  }
  // The newest blog item is by the first author and the newest article by the second, so the
  // landing page features both profiles.
  BlogItemInfo newestBlog = blog[0];
  ArticleItemInfo newestArticle = articles[1];
  ExpectHarmless("landing", gen->GenerateLandingPage(wikiPages(), &newestBlog, &newestArticle, articles, books));

  nostr::IndexEvent index;
  index.Title = kHostile;
  index.Summary = kHostile;
  index.Author = kHostile;
  index.Image = kHostileURL;
  ExpectHarmless("blog", gen->GenerateBlogPage(index, blog, {}));
  // The second rendering swaps in an author with a profile and the https image, which takes the
  // page through the other choice for both fields.
  index.Author = author.pub();
  index.Image = kHostileHTTPS;
  ExpectHarmless("blog with known author", gen->GenerateBlogPage(index, blog, {}));
  ExpectHarmless("articles", gen->GenerateArticlesPage(articles, {}));
  ExpectHarmless("ebooks", gen->GenerateEBooksPage(books, {}));
  ExpectHarmless("feed", gen->GenerateFeedPage({feedItem(), feedItem()}));
  ExpectHarmless("wiki index", gen->GenerateWikiIndexPage(&index, wikiPages(), {}));
  // Error pages list no items, but they still carry the hostile site settings.
  ExpectHarmless("404", gen->GenerateErrorPage(404, {}));
  ExpectHarmless("500", gen->GenerateErrorPage(500, {}));
}

TEST_F(HostileTest, ItemReaderAndSearchPages) {
  // Fetches both stored profiles once for the item and reader pages below. kHostile is not among
  // the requested keys, so its pages render without a profile.
  nostr::ProfileMap profiles = gen->fetchProfilesBatch(ctx::Context::Background(), {author.pub(), author2.pub()});
  for (const auto& a : {author.pub(), author2.pub(), kHostile}) {
    ItemPage page;
    page.Kind = "blog";
    page.SectionTitle = kHostile;
    page.SectionPath = kHostileURL;
    page.Item = blogItem(a);
    // The path starts like a normal site path and turns hostile only after the prefix.
    page.Item.Path = "/blog/" + kHostile;
    // Sanitised content whose heading text decodes to markup: the outline shows it as text.
    page.Item.Content = "<h2>&lt;script&gt;alert(1)&lt;/script&gt;&lt;svg onload=alert(3)&gt;</h2><h2 id=\"x\">two</h2><h3>three</h3>";
    page.Item.PublishedAt = 5;
    // One neighbour has a javascript: address and the other a normal path, so both kinds of link
    // are rendered with a hostile title.
    page.Previous = {kHostileURL, kHostile};
    page.Next = {"/blog/next", kHostile};
    auto html = gen->GenerateItemPage(page, profiles);
    ExpectHarmless("item page", html);
    auto ld = generator::testing::JSONLDScripts(*html);
    // Exactly one block: a title that broke out of the script could otherwise have ended it early
    // or opened another.
    ASSERT_EQ(ld.size(), 1u);
    auto doc = nlohmann::json::parse(ld[0]);
    // The parsed headline equals the input, so the escaping has protected the text without
    // removing any of it.
    EXPECT_EQ(doc["headline"], kHostile);
    // Only the type is checked, because the three authors do not share one source for the name.
    EXPECT_TRUE(doc["author"]["name"].is_string());
  }
  ReaderPage book;
  book.Book = ebook(author.pub());
  book.Book.Path = "/ebooks/" + kHostile;
  // The chapters differ on purpose: one has no content, one has an author with a profile, and the
  // last has 9 where the others have 1 and 2.
  book.Chapters = {{kHostile, 1, "", kHostile, 1}, {kHostile, 2, "<p>text</p>", author.pub(), 2},
                   {kHostile, 9, "<p>more</p>", kHostile, 3}};
  ExpectHarmless("reader", gen->GenerateEBookReaderPage(book, profiles));
  ExpectHarmless("search", gen->GenerateSearchPage(kHostile, {{kHostileURL, kHostile, kHostile, kHostile}}));
}

TEST_F(HostileTest, WikiArticleKeepsItsJSONLDInsideTheScript) {
  nostr::WikiEvent wiki;
  wiki.DTag = kHostile;
  wiki.Title = kHostile;
  wiki.Summary = kHostile;
  // The content attacks through the markup language itself. kHostile contains "]]", so the first
  // closing pair after "[[" is its own. The link: macro carries a javascript: address, and a
  // "++++" block is AsciiDoc's passthrough, which hands raw HTML to the output.
  wiki.Content = "= Title\n\nSome text with [[" + kHostile + "]] and a link:javascript:alert(8)[click].\n\n" +
                 "++++\n<script>alert(9)</script><img src=x onerror=alert(10)>\n++++\n";
  auto page = gen->GenerateWikiPage(wiki, wikiPages(), {});
  ExpectHarmless("wiki article", page);
  // Repeats the check made in ExpectHarmless because a failure there does not stop this test, and
  // page is dereferenced next.
  ASSERT_TRUE(page);
  auto scripts = generator::testing::JSONLDScripts(*page);
  ASSERT_EQ(scripts.size(), 1u);
  auto doc = nlohmann::json::parse(scripts[0]);
  // Title, summary and site name each have to come back from the JSON exactly as given.
  EXPECT_EQ(doc["headline"], kHostile);
  EXPECT_EQ(doc["description"], kHostile);
  EXPECT_EQ(doc["publisher"]["name"], kHostile);
}

TEST_F(HostileTest, ContactPage) {
  std::map<std::string, std::string> form = {{"subject", kHostile}, {"content", kHostile}, {"labels", kHostile}};
  nostr::RepoAnnouncement repo{.Pubkey = kHostile, .DTag = kHostile, .Relays = {kHostileURL, kHostile},
                               .Maintainers = {kHostile, author.pub()}};
  nostr::Profile profile{.Pubkey = kHostile, .Name = kHostile, .DisplayName = kHostile, .About = kHostile,
                         .Picture = kHostileHTTPS, .Website = kHostileURL, .NIP05 = kHostile,
                         .Lud16 = kHostile, .Banner = kHostileURL};
  // Three states of the page: a rejected message with the form filled in again, a success without
  // form or profile, and a first visit where form, repository and profile are all null.
  ExpectHarmless("contact error", gen->GenerateContactPage(false, kHostile, kHostile, &form, &repo, {}, &profile));
  ExpectHarmless("contact success", gen->GenerateContactPage(true, "", kHostile, nullptr, &repo, {}, nullptr));
  ExpectHarmless("contact blank", gen->GenerateContactPage(false, "", "", nullptr, nullptr, {}, nullptr));
}

// The real templates render readable pages with ordinary values.
TEST(SiteTemplatesTest, OrdinaryPagesCarryTheirLandmarksAndMeta) {
  // The client is null, so these pages have to render without profile lookups.
  auto g = NewHTMLGenerator("templates", "https://viewer.test", "Tolvern", "https://tolvern.example",
                            "/static/Tolvern_Graphic_Landscape.png", nullptr);
  ASSERT_TRUE(g) << g.error().message();
  nostr::WikiEvent wiki;
  wiki.DTag = "welcome";
  wiki.Title = "Welcome";
  wiki.Summary = "Where to start";
  wiki.Content = "Hello.";
  // The list holds the rendered page itself and one other, so the navigation must mark the first
  // as current and link to the second.
  std::vector<WikiPageInfo> nav = {{"welcome", "Welcome"}, {"basics", "Basics"}};
  auto page = (*g)->GenerateWikiPage(wiki, nav, {});
  ASSERT_TRUE(page) << page.error().message();
  // The canonical address is the site address plus "/wiki/" and the DTag, and the image path is
  // made absolute with the same site address rather than the viewer's.
  for (const char* want : {"<main id=\"main\"", "class=\"skip-link\" href=\"#main\"",
                           "<link rel=\"canonical\" href=\"https://tolvern.example/wiki/welcome\">",
                           "<meta property=\"og:type\" content=\"article\">",
                           "<meta name=\"twitter:card\" content=\"summary_large_image\">",
                           "content=\"https://tolvern.example/static/Tolvern_Graphic_Landscape.png\"",
                           "<script type=\"application/ld+json\">", "href=\"/wiki/basics\"",
                           "aria-current=\"page\">Welcome</a>", "<svg"}) {
    EXPECT_THAT(*page, HasSubstr(want));
  }
  auto contact = (*g)->GenerateContactPage(false, "", "", nullptr, nullptr, {}, nullptr);
  ASSERT_TRUE(contact) << contact.error().message();
  EXPECT_THAT(*contact, HasSubstr("<script src=\"/static/contact.js\" defer></script>"));
  EXPECT_EQ(contact->find("application/ld+json"), std::string::npos);
  // Without a repository announcement no form offers to file a message.
  EXPECT_THAT(*contact, Not(HasSubstr("action=\"/contact\"")));
  // Checks that a notice explains the absent form, so the page is not simply left empty.
  EXPECT_THAT(*contact, HasSubstr("Messages cannot be filed"));
  nostr::RepoAnnouncement repo;
  // Sixty-four hex digits are the written length of a Nostr key, and of the event id passed below.
  repo.Pubkey = std::string(64, 'a');
  repo.DTag = "site";
  auto withRepo = (*g)->GenerateContactPage(true, "", std::string(64, 'b'), nullptr, &repo, {}, nullptr);
  ASSERT_TRUE(withRepo) << withRepo.error().message();
  EXPECT_THAT(*withRepo, HasSubstr("action=\"/contact\""));
  // The success notice links the published event on the event viewer.
  EXPECT_THAT(*withRepo, HasSubstr("href=\"https://viewer.test/events?id=nevent1"));
}

}  // namespace
}  // namespace generator
