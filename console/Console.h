#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "appserver/Database.h"
#include "appserver/ServerLog.h"
#include "appserver/SignInPolicy.h"
#include "console/ApiCall.h"
#include "console/HttpMessage.h"
#include "console/OperatorSessions.h"

namespace velmora::console {

struct ConsoleSettings {
    std::string webRoot = "/usr/share/velmora-console/web";    // the pages, scripts and styles
    std::string chartRoot = "/usr/share/javascript/chart.js";  // Debian's Chart.js
    std::chrono::seconds idle{30 * 60};        // a session without a request for this long ends
    std::chrono::seconds lifetime{12 * 3600};  // and every session after this
    appserver::SignInSettings signIn;          // the pace of failed operator sign-ins
};

// The web console's request handling: static pages, the operators' sign-in with its second
// factor and pacing, and the JSON API behind a session cookie and a CSRF token. Every response
// carries the security headers. Safe from several threads.
class Console {
  public:
    Console(appserver::Database& db, ConsoleSettings settings);

    HttpResponse Handle(const HttpRequest& request);

  private:
    HttpResponse Guarded(const std::function<HttpResponse()>& handle, bool secure, bool api);
    HttpResponse Route(const HttpRequest& request);
    HttpResponse Api(const HttpRequest& request);
    HttpResponse StaticFile(const HttpRequest& request) const;

    HttpResponse SignIn(const HttpRequest& request);
    HttpResponse CheckSignIn(const std::string& address, const std::string& name,
                             const std::string& password, const std::string& code, bool secure);
    HttpResponse Enrol(const HttpRequest& request, const OperatorSession& session,
                       const std::string& token);
    HttpResponse SignedIn(const std::string& name, bool enrolling, bool secure,
                          nlohmann::json body);
    HttpResponse FailedSignIn(const std::string& address, const std::string& name);

    appserver::Database& db_;
    const ConsoleSettings settings_;
    OperatorSessions sessions_;
    appserver::SignInPolicy policy_;      // failures per source address
    appserver::SignInPolicy namePolicy_;  // failures per operator name, from any address
    appserver::LogBudget failureLog_{1, 20};
    ApiRoutes routes_;
};

}  // namespace velmora::console
