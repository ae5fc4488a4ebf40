#include "core/http_client.h"

#include <gtest/gtest.h>

#include "tests/support/loopback_http.h"

namespace brimlo::http {
namespace {

using testing::HttpRequest;
using testing::LoopbackHttp;

TEST(HttpClient, SendsOnlyTheGivenHeaders) {
  LoopbackHttp server([](const HttpRequest& r) { return LoopbackHttp::answer(201, "got " + r.body); });
  Request req;
  req.method = "POST";
  req.url = server.url("/api/x?y=1");
  req.headers = {{"X-Brimlo-Token", "tok"}, {"Content-Type", "application/json"}, {"Connection", "close"}};
  req.body = std::string(5000, 'b');  // large enough that a client might ask for 100-continue
  auto resp = send(req);
  ASSERT_TRUE(resp.ok()) << resp.error().full();
  EXPECT_EQ(resp->status, 201);
  EXPECT_EQ(resp->body, "got " + req.body);
  EXPECT_EQ(resp->header("content-type"), "application/json");

  HttpRequest got = server.requests().at(0);
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.target, "/api/x?y=1");
  std::vector<std::string> names;
  for (const auto& h : got.headers) names.push_back(h.first);
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "X-Brimlo-Token", "Content-Type", "Connection",
                                             "Content-Length"}));
  EXPECT_EQ(got.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(got.header("Content-Length"), "5000");
}

TEST(HttpClient, GetWithoutBody) {
  LoopbackHttp server([](const HttpRequest& r) { return LoopbackHttp::answer(200, r.method); });
  auto resp = send(Request{.url = server.url("/")});
  ASSERT_TRUE(resp.ok()) << resp.error().full();
  EXPECT_EQ(resp->body, "GET");
  EXPECT_FALSE(server.requests().at(0).header("Content-Length"));
  EXPECT_FALSE(server.requests().at(0).header("Accept"));
}

TEST(HttpClient, CapsTheAnswer) {
  LoopbackHttp server([](const HttpRequest&) { return LoopbackHttp::answer(200, std::string(100000, 'x')); });
  auto resp = send(Request{.url = server.url("/"), .max_response = 1000});
  ASSERT_FALSE(resp.ok());
  EXPECT_TRUE(resp.error().has(ErrorKind::TooLarge));
  EXPECT_EQ(resp.error().full(), "response larger than 1000 bytes");
}

TEST(HttpClient, Failures) {
  auto refused = send(Request{.url = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/"});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().full(), "Connection refused");
  EXPECT_TRUE(refused.error().has(ErrorKind::Io));

  LoopbackHttp headless([](const HttpRequest&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n"); });
  auto bad = send(Request{.url = headless.url("/")});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().full(), "bad response");

  LoopbackHttp silent([](const HttpRequest&) { return std::string(); });
  auto nothing = send(Request{.url = silent.url("/")});
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error().full(), "bad response");

  auto injected = send(Request{.url = "http://127.0.0.1:1/", .headers = {{"X-A", "1\r\nX-B: 2"}}});
  ASSERT_FALSE(injected.ok());
  EXPECT_EQ(injected.error().full(), "invalid header `X-A`");

  auto other = send(Request{.url = "file:///etc/passwd"});
  EXPECT_FALSE(other.ok());
}

TEST(HttpClient, ReadTimeout) {
  LoopbackHttp slow([](const HttpRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    return LoopbackHttp::answer(200, "late");
  });
  auto resp = send(Request{.url = slow.url("/"), .read_timeout = std::chrono::milliseconds(1000)});
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().os_error(), ETIMEDOUT);
}

}  // namespace
}  // namespace brimlo::http
