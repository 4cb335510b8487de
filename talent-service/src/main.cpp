// talent-service: publishes the talent data under /api/talents/ and rebuilds it on request.
//   talent-service [--host 127.0.0.1] [--port 8787] [--data <folder>] [--rebuild-delay-ms 0]
// The first line on standard output is "listening on HOST:PORT" (port 0 picks a free one).
#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "query_value.h"
#include "talent_store.h"

namespace {

struct Options {
  std::string host = "127.0.0.1";
  int port = 8787;
  std::string data = TALENT_SERVICE_SAMPLE_DATA;
  long long rebuild_delay_ms = 0;
};

bool parse_number(const std::string& text, long long max, long long& out) {
  if (text.empty() || text.size() > 12) return false;
  long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > max) return false;
  out = v;
  return true;
}

bool parse_options(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) {
      std::cerr << "talent-service: " << arg << " needs a value\n";
      return false;
    }
    std::string value = argv[++i];
    long long n = 0;
    if (arg == "--host") {
      o.host = value;
    } else if (arg == "--port" && parse_number(value, 65535, n)) {
      o.port = static_cast<int>(n);
    } else if (arg == "--data") {
      o.data = value;
    } else if (arg == "--rebuild-delay-ms" && parse_number(value, 3'600'000, n)) {
      o.rebuild_delay_ms = n;
    } else {
      std::cerr << "talent-service: bad option " << arg << " " << value << "\n";
      return false;
    }
  }
  return true;
}

void routes(httplib::Server& server, talent_service::TalentStore& store) {
  // Whatever goes wrong in a handler, the page gets a short text to show.
  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.set_content("The talent service failed on this request.", "text/plain; charset=utf-8");
      });
  server.Get("/api/talents/latest.lua", [&](const httplib::Request&, httplib::Response& res) {
    // The answer keeps its own reference: a publication during the send does not touch it.
    std::shared_ptr<const std::string> doc = store.latest();
    res.set_content_provider(doc->size(), "text/plain; charset=utf-8",
                             [doc](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(doc->data() + offset,
                                                 std::min(length, doc->size() - offset));
                             });
  });
  server.Get("/api/talents/status", [&](const httplib::Request&, httplib::Response& res) {
    talent_service::StatusSnapshot s = store.status();
    nlohmann::ordered_json j;
    j["generatedAt"] = s.generated_at;
    j["building"] = s.building;
    j["spec"] = s.spec;
    if (s.error) j["error"] = *s.error;
    res.set_header("Cache-Control", "no-store");
    res.set_content(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                    "application/json");
  });
  server.Get("/api/talents/refresh", [&](const httplib::Request& req, httplib::Response& res) {
    std::optional<std::string> spec = talent_service::query_value(req.target, "spec");
    if (!spec) {
      res.status = 400;
      res.set_content("Missing spec.", "text/plain; charset=utf-8");
      return;
    }
    talent_service::RefreshAnswer a = store.refresh(*spec);
    res.status = a.status;
    res.set_content(a.body, "text/plain; charset=utf-8");
  });
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) return 2;

  // Stop signals are taken by a thread of their own, which stops the server cleanly.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  talent_service::TalentStore store(options.data,
                                    std::chrono::milliseconds(options.rebuild_delay_ms));
  std::string error;
  if (!store.build_all(error)) {
    std::cerr << "talent-service: cannot build the data from " << options.data << ": " << error
              << "\n";
    return 1;
  }

  httplib::Server server;
  routes(server, store);
  int port = options.port;
  if (port == 0) {
    port = server.bind_to_any_port(options.host);
  } else if (!server.bind_to_port(options.host, port)) {
    port = -1;
  }
  if (port <= 0) {
    std::cerr << "talent-service: cannot listen on " << options.host << ":" << options.port << "\n";
    return 1;
  }
  std::cout << "listening on " << options.host << ":" << port << std::endl;

  std::atomic<bool> signalled = false;
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    signalled = true;
    server.stop();
  });
  bool ok = server.listen_after_bind();
  // Listening ended without a signal (an error): wake the stopper so that it ends too.
  if (!signalled) pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  return ok ? 0 : 1;
}
