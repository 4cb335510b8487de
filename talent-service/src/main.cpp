// talent-service: publishes the talent data under /api/talents/ and rebuilds it on request.
//   talent-service [--host 127.0.0.1] [--port 8787] [--data <folder>] [--rebuild-delay-ms 0]
//                  [--max-connections 4096] [--request-timeout-ms 10000]
// The first line on standard output is "listening on HOST:PORT" (port 0 picks a free one).
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "http_server.h"
#include "query_value.h"
#include "talent_store.h"

namespace {

struct Options {
  std::string host = "127.0.0.1";
  int port = 8787;
  std::string data = TALENT_SERVICE_SAMPLE_DATA;
  long long rebuild_delay_ms = 0;
  long long max_connections = 4096;
  long long request_timeout_ms = 10'000;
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
    } else if (arg == "--max-connections" && parse_number(value, 1'000'000, n) && n > 0) {
      o.max_connections = n;
    } else if (arg == "--request-timeout-ms" && parse_number(value, 3'600'000, n) && n > 0) {
      o.request_timeout_ms = n;
    } else {
      std::cerr << "talent-service: bad option " << arg << " " << value << "\n";
      return false;
    }
  }
  return true;
}

constexpr char kText[] = "text/plain; charset=utf-8";

talent_service::HttpResponse text_answer(int status, std::string body) {
  return {status, {{"Content-Type", kText}}, std::make_shared<const std::string>(std::move(body))};
}

void routes(talent_service::HttpServer& server, talent_service::TalentStore& store) {
  using talent_service::HttpRequest;
  using talent_service::HttpResponse;
  // Whatever goes wrong in a handler, the page gets a short text to show.
  server.on_exception(text_answer(500, "The talent service failed on this request."));
  server.get("/api/talents/latest.lua", [&](const HttpRequest&) {
    // The answer keeps its own reference: a publication during the send does not touch it.
    return HttpResponse{200, {{"Content-Type", kText}}, store.latest()};
  });
  server.get("/api/talents/status", [&](const HttpRequest&) {
    talent_service::StatusSnapshot s = store.status();
    nlohmann::ordered_json j;
    j["generatedAt"] = s.generated_at;
    j["building"] = s.building;
    j["spec"] = s.spec;
    if (s.error) j["error"] = *s.error;
    return HttpResponse{200,
                        {{"Cache-Control", "no-store"}, {"Content-Type", "application/json"}},
                        std::make_shared<const std::string>(
                            j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))};
  });
  // A refresh reads the source file, which may block: it runs off the event loops.
  server.get(
      "/api/talents/refresh",
      [&](const HttpRequest& req) {
        std::optional<std::string> spec = talent_service::query_value(req.target, "spec");
        if (!spec) return text_answer(400, "Missing spec.");
        talent_service::RefreshAnswer a = store.refresh(*spec);
        return text_answer(a.status, std::move(a.body));
      },
      true);
}

// Every connection holds a descriptor: the bound must fit the process's limit.
size_t connection_bound(long long wanted) {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 256;
  if (lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
    ::getrlimit(RLIMIT_NOFILE, &lim);
  }
  long long room = static_cast<long long>(lim.rlim_cur) - 64;
  return static_cast<size_t>(std::max(1LL, std::min(wanted, room)));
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

  talent_service::ServerLimits limits;
  limits.max_connections = connection_bound(options.max_connections);
  limits.request = std::chrono::milliseconds(options.request_timeout_ms);
  limits.idle = std::min(limits.idle, limits.request);
  limits.loops = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  talent_service::HttpServer server(limits);
  routes(server, store);
  int port = server.bind(options.host, options.port);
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
  bool ok = server.run();
  // Listening ended without a signal (an error): wake the stopper so that it ends too.
  if (!signalled) pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  // A refresh still inside a source read that never ends must not hold the stop.
  if (!server.wait_for_handlers(std::chrono::seconds(2))) {
    std::fflush(nullptr);
    std::_Exit(ok ? 0 : 1);
  }
  return ok ? 0 : 1;
}
