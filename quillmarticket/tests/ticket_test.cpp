// Ticket submission against the mock management server: the request on the
// wire, first-use loading, every answer the page can get, and the asset
// token kept out of every line the program writes.
#include "quillmarticket/ticket.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "common/base/paths.h"
#include "common/base/plainlog.h"
#include "common/output/tests/test_server.h"
#include "common/testing/temp_dir.h"
#include "tools/sealidentity/seal.h"

namespace {

using testing_support::HeaderValues;
using Strings = std::vector<std::string>;

// This token is sealed into assetinfo.conf in SetUp. TearDown fails the test if it appears
// anywhere in the collected output.
constexpr char kToken[] = "tok-SECRET-9";
// What the page receives for a failed submission, written out: the page
// reads exactly this text.
const std::string kFailure = R"({"message":{"value":"Ticket submission failed"},"statusCode":500})";

// The mock server's control endpoints, reached with the window program's
// own request record.
class Mock {
 public:
  // Each scenario uses its own path prefix /t/<scenario> on the shared server, so answers and
  // recorded requests of different scenarios do not mix.
  Mock(const testing_support::TestServer& srv, std::string scenario) : srv_(srv), scenario_(std::move(scenario)) {}
  std::string Base() const { return srv_.Http("/t/" + scenario_); }
  void Answer(int status, const std::string& body) const {
    Post("/_mock/answer",
         nlohmann::json{{"scenario", scenario_}, {"endpoint", "createTicket"}, {"status", status}, {"body", body}}.dump());
  }
  // Returns, as a JSON array, the recorded requests whose path contains this scenario's
  // createTicket path.
  nlohmann::json Received() const {
    return nlohmann::json::parse(
        Post("/_requests", nlohmann::json{{"path_contains", "/t/" + scenario_ + "/rmm-web/rmmagent/createTicket"}}.dump()));
  }

 private:
  // Connect is expected to return no error. The headers that GetConfig returns are ignored, and
  // its answer is passed back as text.
  std::string Post(const std::string& path, const std::string& body) const {
    output::HTTP h(base::SystemClock());
    h.URL = srv_.Http(path);
    EXPECT_FALSE(h.Connect());
    auto [headers, answer, err] = h.GetConfig(body);
    EXPECT_FALSE(err) << err.Text();
    return answer;
  }
  const testing_support::TestServer& srv_;
  std::string scenario_;
};

// The recorder keeps bodies as Latin-1 text: one character per byte.
std::string BodyBytes(const nlohmann::json& request) {
  // Turns the recorder's text back into the bytes that were sent. A character below 0x80 is one
  // byte. U+0080 to U+00FF arrive as two UTF-8 bytes, whose lead byte supplies the top two bits.
  // Example: a sent é (C3 A9) is recorded as C3 83 C2 A9; C3 83 gives 0xC0|0x03 = 0xC3, and C2 A9
  // gives 0x80|0x29 = 0xA9.
  const std::string text = request.at("body").get<std::string>();
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      bytes += static_cast<char>(c);
    } else {  // U+0080..U+00FF in UTF-8: two bytes
      bytes += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F));
    }
  }
  return bytes;
}

// Both diagnostic sinks drop their messages, so sealing the identity writes nothing into the
// checked output.
const security::Diagnostics kQuiet{[](const std::string&) {}, [](const std::string&) {}, nullptr};

class TicketTest : public testing_support::ServerTest {
 protected:
  // Builds an install layout in the temp folder: the program path is bin/quillmarticket (passed in
  // Service), and the configuration is in conf. It seals the identity with tenant 4242 and asset
  // 77, sends plainlog lines to Record and captures standard output, so every output path is
  // checked for the token.
  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped()) return;
    std::filesystem::create_directories(dir_.path() / "bin");
    std::filesystem::create_directories(dir_.path() / "conf");
    dir_.Write("conf/serverkey.txt", "server = QA\r\nlocation = EU\r\n");
    seal::Identity id;
    id.tenant_id = "4242";
    id.asset_id = "77";
    id.asset_token = kToken;
    auto [sealed, err] = seal::SealIdentity(id, kQuiet);
    ASSERT_FALSE(err) << err.Text();
    dir_.Write("conf/assetinfo.conf", sealed);
    previous_sink_ = plainlog::SetSink([this](std::string_view line) { Record(line); });
    ::testing::internal::CaptureStdout();
  }
  // The output is read before the old sink is restored. On failure the captured text is echoed to
  // stderr, because the test framework's failure messages were captured along with it.
  void TearDown() override {
    if (IsSkipped()) return;
    const std::string out = Output();
    plainlog::SetSink(previous_sink_);
    // Failure messages went to the captured standard output too.
    if (HasFailure()) std::fprintf(stderr, "%s", stdout_.c_str());
    EXPECT_EQ(out.find(kToken), std::string::npos) << "the asset token reached the output:\n" << out;
  }

  // Everything written so far: the program's lines, the configuration's
  // own lines on standard output and the request's diagnostics.
  std::string Output() {
    if (capturing_) {
      stdout_ = ::testing::internal::GetCapturedStdout();
      capturing_ = false;
    }
    std::lock_guard lock(mu_);
    return stdout_ + printed_;
  }

  // The environment table names base for QA_EU (what serverkey.txt chooses)
  // and prod_base for PROD_US (the choice without it).
  std::unique_ptr<quillmarticket::TicketService> Service(const std::string& base,
                                                         quillmarticket::TicketService::AccountLookup accounts = {},
                                                         const std::string& prod_base = "http://unused.invalid") {
    if (!accounts) {
      accounts = [] { return std::pair<quillmarticket::Account, base::Error>({"HOST\\user", "Full <Name>"}, {}); };
    }
    const std::string table = "PROD_US :: RMM_URL = \"" + prod_base + "\"\r\nQA_EU :: RMM_URL = \"" + base +
                              "\" ; RMM_LAMBDA_URL = \"" + base + "\"";
    return std::make_unique<quillmarticket::TicketService>(
        quillmarticket::TicketSources{paths::ToUtf8(dir_.path() / "bin" / "quillmarticket"), table,
                                      config::TicketTemplate()},
        base::SystemClock(), std::move(accounts), [this](std::string_view line) { Record(line); });
  }

  // Each line gets a newline and is appended under mu_, because program lines and plainlog lines
  // can arrive from several threads.
  void Record(std::string_view line) {
    std::lock_guard lock(mu_);
    printed_ += std::string(line) + "\n";
  }
  std::string Printed() {
    std::lock_guard lock(mu_);
    return printed_;
  }

  // The search resumes one character after each match, so overlapping matches count: Count("aaa",
  // "aa") is 2.
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  testing_support::TempDir dir_;
  std::mutex mu_;
  std::string printed_;
  std::string stdout_;
  bool capturing_ = true;
  plainlog::Sink previous_sink_;
};

// Every submission carries the tenant, token and asset as headers, a JSON content type and a fixed
// user agent, and never an Authorization header.
void ExpectIdentityHeaders(const nlohmann::json& r, const std::string& tenant, const std::string& token,
                           const std::string& asset) {
  EXPECT_EQ(r["method"], "POST");
  EXPECT_EQ(HeaderValues(r, "App-Acc"), Strings{tenant});
  EXPECT_EQ(HeaderValues(r, "Asset-Token"), Strings{token});
  EXPECT_EQ(HeaderValues(r, "Asset-Id"), Strings{asset});
  EXPECT_EQ(HeaderValues(r, "Content-Type"), Strings{"application/json"});
  EXPECT_EQ(HeaderValues(r, "User-Agent"), Strings{"quillmar/"});
  EXPECT_EQ(HeaderValues(r, "Authorization"), Strings{});
}

TEST_F(TicketTest, LoadsOnceAndSendsTheExactRequest) {
  Mock mock(srv(), "exact");
  auto service = Service(mock.Base());
  const std::string page = R"({
  "email": "a%40b.com",
  "subject": "Disk%20full",
  "description": "%3Cp%3Ehi%3C/p%3E",
  "user": "from page",
  "ticketVersion": "9",
  "extra": "<&>\u00e9"
})";
  const std::string default_answer = R"({"statusCode": 200, "message": {"value": "Ticket created"}})";
  EXPECT_EQ(service->createTicket(page), default_answer);

  // The second call reads no file: they are gone and it still submits.
  std::filesystem::remove(dir_.path() / "conf" / "assetinfo.conf");
  std::filesystem::remove(dir_.path() / "conf" / "serverkey.txt");
  EXPECT_EQ(service->createTicket(page), default_answer);

  const nlohmann::json received = mock.Received();
  ASSERT_EQ(received.size(), 2u);
  for (const auto& r : received) {
    ExpectIdentityHeaders(r, "4242", kToken, "77");
    EXPECT_EQ(BodyBytes(r),
              "{\"assetId\":\"77\",\"description\":\"%3Cp%3Ehi%3C/p%3E\",\"email\":\"a%40b.com\",\"extra\":"
              "\"\\u003c\\u0026\\u003e\xC3\xA9\",\"subject\":\"Disk%20full\",\"tenantId\":\"4242\",\"ticketVersion\":"
              "\"1\",\"user\":\"Full \\u003cName\\u003e\",\"userLoginName\":\"HOST\\\\user\"}");
  }
  const std::string out = Output();
  // Loading lines appear once, while the tenant and configuration lines appear once per
  // submission.
  EXPECT_EQ(Count(out, "inside GetTenantInfo"), 1u) << out;
  EXPECT_EQ(Count(out, "I! DomainInfo.txt: map["), 1u) << out;
  EXPECT_EQ(Count(out, "I! tenantid is 4242\n"), 2u) << out;
  // The configuration as each submission shows it: the endpoint alone, no identity value.
  EXPECT_EQ(Count(out, "Config {Ticket:&{" + mock.Base() +
                           "/rmm-web/rmmagent/createTicket {5s} POST   map[] {   false   } <nil> 0}}\n"),
            2u)
      << out;
  EXPECT_EQ(Count(out, "Username coming as  HOST\\user\n"), 2u) << out;
  EXPECT_EQ(Count(out, "Username coming as  Full <Name>\n"), 2u) << out;
}

TEST_F(TicketTest, TheAccountRunningTheProgramSignsTheTicket) {
  Mock mock(srv(), "account");
  // The real account lookup must give a login of the form left\right with both sides non-empty.
  auto service = Service(mock.Base(), quillmarticket::LookupAccount);
  EXPECT_EQ(service->createTicket("{}"), R"({"statusCode": 200, "message": {"value": "Ticket created"}})");
  const nlohmann::json received = mock.Received();
  ASSERT_EQ(received.size(), 1u);
  const nlohmann::json body = nlohmann::json::parse(BodyBytes(received[0]));
  const std::string login = body.value("userLoginName", "");
  const size_t slash = login.find('\\');
  ASSERT_NE(slash, std::string::npos) << login;
  EXPECT_GT(slash, 0u) << login;
  EXPECT_LT(slash + 1, login.size()) << login;
  ASSERT_TRUE(body.contains("user") && body["user"].is_string()) << body.dump();
  // Under Wine the full name equals the part of the login after the backslash.
  if (testing_support::UnderWine()) {
    // Wine has no directory and no recorded full names: the bare name stands in.
    EXPECT_EQ(body["user"], login.substr(slash + 1));
  }
}

// Without serverkey.txt the PROD_US endpoint is used. The qa scenario receives nothing, and the
// error line names the full missing path.
TEST_F(TicketTest, WithoutServerKeyTheDefaultEnvironmentIsUsed) {
  Mock qa(srv(), "qa");
  Mock prod(srv(), "prod");
  const std::string serverkey = paths::ToUtf8(dir_.path() / "conf" / "serverkey.txt");
  std::filesystem::remove(paths::FromUtf8(serverkey));
  auto service = Service(qa.Base(), {}, prod.Base());
  EXPECT_EQ(service->createTicket("{}"), R"({"statusCode": 200, "message": {"value": "Ticket created"}})");
  EXPECT_EQ(qa.Received().size(), 0u);
  EXPECT_EQ(prod.Received().size(), 1u);
  const std::string out = Output();
  EXPECT_NE(out.find("E! [quillmarticket] Unable to get serverkey.  " + serverkey + " - File Not Found\n"),
            std::string::npos)
      << out;
}

// Four threads submit at once. All four requests reach the server, but the configuration is loaded
// only once.
TEST_F(TicketTest, ConcurrentFirstCallsLoadOnce) {
  Mock mock(srv(), "concurrent");
  auto service = Service(mock.Base());
  std::vector<std::thread> calls;
  std::vector<std::string> answers(4);
  for (auto& a : answers) calls.emplace_back([&service, &a] { a = service->createTicket("{}"); });
  for (auto& t : calls) t.join();
  for (const auto& a : answers) EXPECT_EQ(a, R"({"statusCode": 200, "message": {"value": "Ticket created"}})");
  EXPECT_EQ(mock.Received().size(), 4u);
  EXPECT_EQ(Count(Output(), "inside GetTenantInfo"), 1u);
}

// With the identity file missing, the first call returns an error text and sends nothing. The
// second call submits with tenant 0, asset 0 and an empty token instead of trying the file again.
TEST_F(TicketTest, MissingIdentityFailsOnceThenSubmitsWithZeroes) {
  Mock mock(srv(), "noidentity");
  std::filesystem::remove(dir_.path() / "conf" / "assetinfo.conf");
  auto service = Service(mock.Base());
  EXPECT_EQ(service->createTicket("{}"), "Unable to parse assetinfo config file");
  EXPECT_EQ(mock.Received().size(), 0u);
  EXPECT_NE(Output().find("\nE! Error while processing assetinfo.conf file Error in decrypting tenent assetId"),
            std::string::npos);

  EXPECT_EQ(service->createTicket("{}"), R"({"statusCode": 200, "message": {"value": "Ticket created"}})");
  const nlohmann::json received = mock.Received();
  ASSERT_EQ(received.size(), 1u);
  ExpectIdentityHeaders(received[0], "0", "", "0");
  EXPECT_EQ(BodyBytes(received[0]),
            R"({"assetId":"0","tenantId":"0","ticketVersion":"1","user":"Full \u003cName\u003e","userLoginName":"HOST\\user"})");
}

// An object or null answer is passed back as-is, trailing space included, with a leading BOM
// removed. An empty answer, or a BOM alone, comes back empty with a debug line. Any other body, or
// a status outside the accepted ones, yields kFailure and two error lines.
TEST_F(TicketTest, EveryAnswerOfTheServer) {
  struct Case {
    std::string scenario;
    int status;
    std::string body;
    std::string answer;
    Strings lines;  // written after the debug line of the fields
  };
  const std::string sent_error = "E! error is Error while sending custom Field details";
  const Case cases[] = {
      {"object", 200, "{\"statusCode\":200, \"message\":{\"value\":\"caf\xC3\xA9 \\u00e9\"}} ",
       "{\"statusCode\":200, \"message\":{\"value\":\"caf\xC3\xA9 \\u00e9\"}} ", {}},
      {"null", 201, "null", "null", {}},
      {"bom-object", 200, "\xEF\xBB\xBF{\"statusCode\":200}", "{\"statusCode\":200}", {}},
      {"bom-only", 200, "\xEF\xBB\xBF", "", {"D! response length is 0 byte"}},
      {"bom-array", 200, "\xEF\xBB\xBF[1]", kFailure, {"E! Error while reading response", sent_error}},
      {"empty", 200, "", "", {"D! response length is 0 byte"}},
      {"array", 200, "[{\"statusCode\":200}]", kFailure, {"E! Error while reading response", sent_error}},
      {"text", 200, "Created", kFailure, {"E! Error while reading response", sent_error}},
      {"trailing", 200, "{} {}", kFailure, {"E! Error while reading response", sent_error}},
      {"status500", 500, "{\"statusCode\":500,\"message\":{\"value\":\"server says\"}}", kFailure,
       {"E! Error while sending custom Field details when writing to [URL] received status code: 500", sent_error}},
      {"status404", 404, "missing", kFailure,
       {"E! Error while sending custom Field details when writing to [URL] received status code: 404", sent_error}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    Mock mock(srv(), c.scenario);
    mock.Answer(c.status, c.body);
    auto service = Service(mock.Base());
    // Printed keeps growing across cases, so only text after this offset belongs to this call.
    const size_t before = Printed().size();
    EXPECT_EQ(service->createTicket("{}"), c.answer);
    const std::string after = Printed().substr(before);
    const std::string url = mock.Base() + "/rmm-web/rmmagent/createTicket";
    std::string expected;
    for (std::string line : c.lines) {
      // Replaces the three letters inside "[URL]", keeping the brackets: "[URL]" becomes
      // "[<url>]".
      if (auto at = line.find("[URL]"); at != std::string::npos) line.replace(at + 1, 3, url);
      expected += line + "\n";
    }
    // The debug line lists the fields sorted by key; only the lines after it are compared.
    const size_t debug = after.find("D! sect column value is set to  map[assetId:77 tenantId:4242 ticketVersion:1 "
                                    "user:Full <Name> userLoginName:HOST\\user]\n");
    ASSERT_NE(debug, std::string::npos) << after;
    EXPECT_EQ(after.substr(after.find('\n', debug) + 1), expected);
  }
}

// Nothing listens on port 1, so the post fails. A failed account lookup is logged and leaves out
// user and userLoginName, and the non-JSON page text adds no fields, so only the three program
// fields remain.
TEST_F(TicketTest, NoServerAndNoAccount) {
  // Nothing listens on port 1 of the loopback address.
  auto service = Service("http://localhost:1", [] {
    return std::pair<quillmarticket::Account, base::Error>({}, base::Error::New("user: unknown userid 4711"));
  });
  EXPECT_EQ(service->createTicket("not json"), kFailure);
  const std::string out = Output();
  EXPECT_NE(out.find("E! Unable to fetch user name  user: unknown userid 4711\n"), std::string::npos) << out;
  EXPECT_NE(out.find("D! sect column value is set to  map[assetId:77 tenantId:4242 ticketVersion:1]\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("E! Error while sending custom Field details Post \"http://localhost:1/rmm-web/rmmagent/"
                     "createTicket\": "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("E! error is Error while sending custom Field details\n"), std::string::npos) << out;
}

// Calls SendTicketInfo directly. The configured lowercase asset-id header replaces the program's
// Asset-Id, extra headers are sent as well, and the configured username and password add no
// Authorization header. tenantId is written into the caller's map as the string "-5".
TEST_F(TicketTest, ConfiguredHeadersWinAndABadMethodSendsNothing) {
  Mock mock(srv(), "headers");
  auto service = Service(mock.Base());
  config::ConnectProp endpoint = *config::NewConnectProp();
  endpoint.URL = mock.Base() + "/rmm-web/rmmagent/createTicket";
  endpoint.Timeout.Duration = 5'000'000'000;
  endpoint.Method = "POST";
  endpoint.Username = "carried";
  endpoint.Password = "not-sent";
  endpoint.Headers = {{"asset-id", "configured"}, {"X-Extra", "1"}};
  config::TenentDetails tenent;
  tenent.TenentId = -5;
  tenent.AssetId = 9;
  tenent.SecKey = kToken;
  quillmarticket::TicketFields fields;
  auto [err, answer] = service->SendTicketInfo(endpoint, tenent, fields);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(fields["tenantId"], "-5");  // the caller's map carries the program's keys
  const nlohmann::json received = mock.Received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(HeaderValues(received[0], "Asset-Id"), Strings{"configured"});
  EXPECT_EQ(HeaderValues(received[0], "App-Acc"), Strings{"-5"});
  EXPECT_EQ(HeaderValues(received[0], "X-Extra"), Strings{"1"});
  EXPECT_EQ(HeaderValues(received[0], "Authorization"), Strings{});

  // With method GET, connecting fails before anything is sent: the server's count stays 1 and the
  // answer is kFailure.
  endpoint.Method = "GET";
  fields.clear();
  auto [bad_err, bad_answer] = service->SendTicketInfo(endpoint, tenent, fields);
  EXPECT_TRUE(bad_err);
  EXPECT_EQ(bad_answer, kFailure);
  EXPECT_EQ(mock.Received().size(), 1u);
  EXPECT_NE(Output().find("E! [SendTicketInfo] Error initilizing connection: "), std::string::npos);
}

TEST(TicketBody, EncodingAndAnswerShapes) {
  quillmarticket::TicketFields fields{{"b", "x<y>&z"}, {"a", 1}, {"c", std::string("bad \xFF byte")}};
  auto [body, err] = quillmarticket::EncodeTicketBody(fields);
  ASSERT_FALSE(err);
  EXPECT_EQ(body, "{\"a\":1,\"b\":\"x\\u003cy\\u003e\\u0026z\",\"c\":\"bad \xEF\xBF\xBD byte\"}");

  struct Case {
    std::string body;
    bool accepted;
  };
  // Only an object, or null, with optional surrounding whitespace and nothing after it is
  // accepted. 100000 opening brackets are rejected without deep recursion.
  const Case cases[] = {{"{}", true},   {" {\"a\":[1]} ", true}, {"null", true},  {"[]", false},  {"1", false},
                        {"\"x\"", false}, {"{", false},          {"{}x", false}, {"", false},
                        {std::string(100000, '[') , false}};
  for (const Case& c : cases) EXPECT_EQ(quillmarticket::IsObjectAnswer(c.body), c.accepted) << c.body.substr(0, 20);
  // Deep nesting inside an object is still an object, checked without recursion.
  EXPECT_TRUE(quillmarticket::IsObjectAnswer("{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}"));
}

}  // namespace
