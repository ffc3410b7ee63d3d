// The application's manifest: what each key accepts, what is refused and
// why, and the defaults an application without one gets.
#include "Foundation/AppManifest.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/TestHome.h"

namespace platform {
namespace {
using tavro::testing::makeTemporaryDirectory;
using tavro::testing::writeFile;

// Gives an empty string when the path does not resolve. The buffer holds PATH_MAX bytes because
// realpath writes up to that many. The tests below build expected paths from the result, so a
// symbolic link in the temporary directory's own path cannot make equal files compare unequal.
std::string realPath(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// Our rules are GLib's: whatever the bus would refuse as an application id
// is refused at start, not when the desktop registers it.
TEST(AppManifest, ApplicationIdsFollowGApplicationsRules) {
  // No verdict is listed beside an id, since GLib is asked for each one. The last two straddle
  // GLib's limit of 255 characters: "o." plus 253 letters makes 255 and is taken, plus 254 makes
  // 256 and is refused. The id before them holds a NUL, so c_str() shows GLib only the valid
  // "org.a"; the search for NUL is what turns the expected answer to false.
  for (const std::string& id : std::vector<std::string>{
           "org.tavro.Player", "a.b", "org.example.My_App", "org.example.my-app", "org.e2.A9", "_a.b", "A.B.C.D.E",
           "", "org", ".org.a", "org.a.", "org..a", "org.1a", "1org.a", "org.a b", "org.a/b", "org.é.a", "org.a\n",
           std::string("org.a") + '\0' + "b", "o." + std::string(253, 'a'), "o." + std::string(254, 'a')}) {
    // GLib reads the id up to a NUL; the manifest's id is refused whole.
    const bool glibTakes = g_application_id_is_valid(id.c_str()) && id.find('\0') == std::string::npos;
    EXPECT_EQ(isValidApplicationId(id), glibTakes) << "\"" << id << "\"";
  }
}

TEST(AppManifest, KeysAreReadAndTheRestKeepTheirDefaults) {
  const std::string resources = realPath(makeTemporaryDirectory("tavro-manifest"));
  writeFile(resources + "/icons/app.png", "png");
  struct Case {
    std::string text;
    AppManifest expected;
  };
  AppManifest all;
  all.id = "org.example.Radio";
  all.name = "Radio";
  all.port = 40000;
  // The manifest names the icon relative to the resources, while the parsed value is expected to
  // be the joined absolute path.
  all.icon = resources + "/icons/app.png";
  all.historyFallback = true;
  // 1024 and 65535 are the two ends of the accepted port range, both included; the refusals below
  // try 80 and 65536.
  AppManifest portOnly;
  portOnly.port = 1024;
  AppManifest highest;
  highest.port = 65535;
  for (const auto& c : {Case{"{}", AppManifest{}}, Case{" {\n} \n", AppManifest{}},
                        Case{R"({"id": "org.example.Radio", "name": "Radio", "port": 40000, "icon": "icons/app.png",
                                 "historyFallback": true})",
                             all},
                        Case{R"({"port": 1024})", portOnly}, Case{R"({"port": 65535})", highest},
                        Case{R"({"historyFallback": false})", AppManifest{}}}) {
    auto manifest = parseAppManifest(c.text, resources);
    // A failed ASSERT leaves the test at once, so the dereference below never touches a manifest
    // that was refused.
    ASSERT_TRUE(manifest) << c.text << ": " << manifest.error();
    EXPECT_EQ(*manifest, c.expected) << c.text;
  }
  // The cases above compare with AppManifest{} and would follow a changed default unnoticed; these
  // literals pin the values.
  EXPECT_EQ(AppManifest{}.id, "org.tavro.Player");
  EXPECT_EQ(AppManifest{}.name, "Tavro");
  EXPECT_EQ(AppManifest{}.port, 3213);
}

// Every mistake is refused whole, with the reason; nothing of a bad manifest is used.
TEST(AppManifest, MistakesAreRefusedWithTheirReason) {
  // The resources sit one level below base so that outside.png really exists beside them. The
  // cases reaching it are thus refused for where it lies, not for being absent.
  const std::string base = realPath(makeTemporaryDirectory("tavro-manifest"));
  const std::string resources = base + "/Resources";
  writeFile(resources + "/icons/app.png", "png");
  writeFile(base + "/outside.png", "png");
  // The target is read from the link's own folder, so it leads to base/outside.png. The link can
  // be made only once the icon's writeFile has run, as the resources folder must exist by then.
  ASSERT_EQ(::symlink("../outside.png", (resources + "/link-out.png").c_str()), 0);
  struct Case {
    std::string text;
    std::string reason;
  };
  // In a raw string the \n stays a JSON escape, so that name holds a line break only after
  // parsing. The last case pairs a good port with a key wrong only in its letter case, and the
  // whole manifest is still refused.
  for (const auto& c : std::vector<Case>{
           {"", "not JSON: "},
           {"{\"id\": \"org.a.b\",}", "not JSON: "},
           {"[]", "must be a JSON object, not array"},
           {"\"org.a.b\"", "must be a JSON object, not string"},
           {R"({"id": 7})", "\"id\" must be a string, not a whole number"},
           {R"({"id": "player"})", "\"id\" \"player\" is no application id"},
           {R"({"id": "org.1player.x"})", "\"id\" \"org.1player.x\" is no application id"},
           {R"({"name": ""})", "\"name\" must be one line of text, not empty"},
           {R"({"name": "two\nlines"})", "\"name\" must be one line of text, not empty"},
           {R"({"name": null})", "\"name\" must be a string, not null"},
           {R"({"port": "3213"})", "\"port\" must be a whole number, not string"},
           {R"({"port": 3213.5})", "\"port\" must be a whole number, not a number with a fraction"},
           {R"({"port": true})", "\"port\" must be a whole number, not boolean"},
           {R"({"port": 80})", "\"port\" 80 is not in 1024-65535"},
           {R"({"port": 65536})", "\"port\" 65536 is not in 1024-65535"},
           {R"({"port": -1})", "\"port\" -1 is not in 1024-65535"},
           {R"({"icon": "icons/none.png"})", "icon \"icons/none.png\" is not there"},
           {R"({"icon": "icons"})", "icon \"icons\" is not a regular file"},
           {R"({"icon": "../outside.png"})", "icon \"../outside.png\" lies outside the resources"},
           {R"({"icon": "link-out.png"})", "icon \"link-out.png\" lies outside the resources"},
           {R"({"icon": ")" + base + R"(/outside.png"})", "must be a path relative to the resources"},
           {R"({"historyFallback": "yes"})", "\"historyFallback\" must be true or false, not string"},
           {R"({"port": 4000, "historyfallback": true})", "unknown key \"historyfallback\""},
       }) {
    auto manifest = parseAppManifest(c.text, resources);
    ASSERT_FALSE(manifest) << c.text;
    // The reason is looked for anywhere in the message, since entries such as "not JSON: " give
    // only its beginning.
    EXPECT_NE(manifest.error().find(c.reason), std::string::npos) << c.text << " gave: " << manifest.error();
    EXPECT_EQ(manifest.error().find('\n'), std::string::npos) << manifest.error();
  }
}

TEST(AppManifest, WithoutTheFileTheAppIsTheExample) {
  const std::string resources = makeTemporaryDirectory("tavro-manifest");
  auto none = readAppManifest(resources);
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, AppManifest{});
  writeFile(resources + "/app.json", R"({"id": "org.example.Radio", "port": 5000})");
  auto read = readAppManifest(resources);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->id, "org.example.Radio");
  EXPECT_EQ(read->port, 5000);
  writeFile(resources + "/app.json", R"({"port": 5})");
  auto bad = readAppManifest(resources);
  ASSERT_FALSE(bad);
  // Searching backwards from position 0 can match only at the start, so this demands that the
  // message begin with the file's path, spelt as the caller passed it.
  EXPECT_EQ(bad.error().rfind(resources + "/app.json: ", 0), 0u) << bad.error();
}

}  // namespace
}  // namespace platform
