#include "cli/service.h"

#include <gtest/gtest.h>

#include "tests/support/loopback_http.h"
#include "tests/support/tempdir.h"

namespace brimlo::service {
namespace {

using testing::HttpRequest;
using testing::LoopbackHttp;

using testing::TempDir;

TEST(ServiceFile, ReadsWhatClientsNeed) {
  TempDir dir;
  EXPECT_FALSE(read_service_file(dir.path()));
  dir.write("service.json", R"({"pid":12,"port":8080,"token":"abc","started_utc":5,"version":"1"})");
  auto sf = read_service_file(dir.path());
  ASSERT_TRUE(sf);
  EXPECT_EQ(sf->pid, 12u);
  EXPECT_EQ(sf->port, 8080);
  EXPECT_EQ(sf->token.view(), "abc");
  for (const char* bad : {"", "{", R"({"pid":12,"port":70000,"token":"abc"})", R"({"pid":12,"token":"abc"})",
                          R"({"pid":1,"port":1,"token":"a"} {})"}) {
    dir.write("service.json", bad);
    EXPECT_FALSE(read_service_file(dir.path())) << bad;
  }
}

TEST(ServiceCall, PostsToTheLocalApi) {
  LoopbackHttp server([](const HttpRequest& r) {
    if (r.header("X-Brimlo-Token") != "tok") return LoopbackHttp::answer(403, "bad token");
    return LoopbackHttp::answer(200, "{\"ok\":true}");
  });
  auto ok = http_call_within("POST", server.url("/api/activity/report"), "tok", "{}", 2);
  ASSERT_TRUE(ok.ok()) << ok.error().full();
  EXPECT_EQ(*ok, "{\"ok\":true}");
  HttpRequest got = server.requests().at(0);
  EXPECT_EQ(got.target, "/api/activity/report");
  EXPECT_EQ(got.header("Content-Type"), "application/json");
  EXPECT_EQ(got.header("Connection"), "close");
  EXPECT_EQ(got.body, "{}");

  auto refused = http_call_within("POST", server.url("/x"), "wrong", "{}", 2);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().full(), "service answered 403: bad token");

  auto https = http_call_within("POST", "https://127.0.0.1:1/x", "tok", "{}", 2);
  ASSERT_FALSE(https.ok());
  EXPECT_EQ(https.error().full(), "http only");
}

}  // namespace
}  // namespace brimlo::service
