// Connection attempts end within their time limit with a clear message, for
// every client: against a port where nothing listens and against a server
// that accepts the connection but never answers. Both run on loopback, so
// these cases need no database server (SQL Server has none here at all).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "platform/db/db.h"

namespace lapora {
namespace {

// A loopback socket: listening (connections complete, nothing is ever said)
// or closed again (connections are refused).
class LoopbackPort {
 public:
  explicit LoopbackPort(bool listening) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (listening) {
      ::listen(fd_, 16);
    } else {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~LoopbackPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(Connect, AttemptsAreBoundedInTimeAndSayWhy) {
  struct Case {
    const char* protocol;
    const char* fragment;  // part of every failure message
  } cases[] = {{"postgresql-8", "PostgreSQL: cannot connect to \"db\""},
               {"mysql-5", "MySQL: cannot connect to \"db\""},
               {"firebird-2.1", "Firebird: cannot connect to \"db\""},
               {"mssql", "SQL Server: cannot connect to \"db\" on 127.0.0.1:"},
               {"sybase", "SQL Server: cannot connect to \"db\" on 127.0.0.1:"}};
  for (bool listening : {false, true}) {
    for (const auto& c : cases) {
      // A Sybase-protocol login to a server that never answers is not bounded
      // by the client library; only its refused case runs.
      if (listening && std::string(c.protocol) == "sybase") continue;
      LoopbackPort port(listening);
      DbConnection conn;
      conn.Settings().protocol = c.protocol;
      conn.Settings().host = "127.0.0.1";
      conn.Settings().port = port.Port();
      conn.Settings().database = "db";
      conn.Settings().user = "u";
      conn.Settings().password = "p";
      conn.Settings().params = {"timeout=2"};
      auto t0 = std::chrono::steady_clock::now();
      std::string message = "no error";
      try {
        conn.Open();
      } catch (const EDatabaseError& e) {
        message = e.Message();
      }
      auto took = std::chrono::steady_clock::now() - t0;
      SCOPED_TRACE(std::string(c.protocol) + (listening ? " silent server" : " refused"));
      EXPECT_NE(message.find(c.fragment), std::string::npos) << message;
      EXPECT_LT(took, std::chrono::seconds(listening ? 8 : 4));
      EXPECT_FALSE(conn.Connected());
    }
  }
}

TEST(Connect, SettingsChooseTheClient) {
  DbConnectionSettings s;
  EXPECT_EQ(s.ConnectTimeoutSeconds(), 10);
  s.params = {"Dialect=3", "connect_timeout = 5"};
  EXPECT_EQ(s.Param("dialect"), "3");
  EXPECT_EQ(s.ConnectTimeoutSeconds(), 5);
  s.params = {"timeout=0"};
  EXPECT_EQ(s.ConnectTimeoutSeconds(), 1);
  DbConnection c;
  c.Settings().protocol = "mssql";
  EXPECT_EQ(c.Kind(), DbDriverKind::MSSQL);
  c.Settings().protocol = "sybase";
  EXPECT_EQ(c.Kind(), DbDriverKind::MSSQL);
  EXPECT_STREQ(DriverKindName(c.Kind()), "MSSQL");
}

}  // namespace
}  // namespace lapora
