#include "console/Console.h"

#include <algorithm>
#include <ctime>

#include "admin/core/AuditLog.h"
#include "admin/core/Errors.h"
#include "admin/core/OperatorAccounts.h"
#include "appserver/PasswordHash.h"
#include "console/Totp.h"

namespace velmora::console {
namespace {

using appserver::LogLevel;
using appserver::LogLine;
using nlohmann::json;

constexpr const char* kCookie = "velmora_console";
constexpr const char* kIssuer = "Velmora";

// Scripts and styles only from the console's own files (no inline script can run, whatever a
// name in the database holds), images also as data: URIs (the enrolment's QR code), and no
// page may frame the console.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

void AddSecurityHeaders(HttpResponse& response, bool secure, bool api) {
    auto& headers = response.headers;
    headers.emplace_back("Content-Security-Policy", kContentSecurityPolicy);
    headers.emplace_back("X-Frame-Options", "DENY");
    headers.emplace_back("X-Content-Type-Options", "nosniff");
    headers.emplace_back("Referrer-Policy", "no-referrer");
    headers.emplace_back("Cross-Origin-Opener-Policy", "same-origin");
    headers.emplace_back("Cache-Control", api ? "no-store" : "no-cache");
    if (secure) headers.emplace_back("Strict-Transport-Security", "max-age=31536000");
}

HttpResponse Error(int status, const std::string& message) {
    return JsonResponse({{"error", message}}, status);
}

bool IsJson(const HttpRequest& request) {
    return request.contentType.rfind("application/json", 0) == 0;
}

std::string CookieHeader(const std::string& token, std::chrono::seconds maxAge, bool secure) {
    return std::string(kCookie) + "=" + token +
           "; Path=/; Max-Age=" + std::to_string(maxAge.count()) + "; HttpOnly; SameSite=Strict" +
           (secure ? "; Secure" : "");
}

// A file name of the console's own folders: no folder part, nothing hidden.
bool PlainFileName(const std::string& name) {
    return !name.empty() && name[0] != '.' &&
           name.find_first_not_of(
               "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
               "0123456789._-") == std::string::npos;
}

std::string ContentTypeOf(const std::string& name) {
    auto ends = [&](const std::string& suffix) {
        return name.size() >= suffix.size() &&
               name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".js")) return "text/javascript; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".png")) return "image/png";
    return "application/octet-stream";
}

json ParseBody(const HttpRequest& request) {
    if (request.body.empty()) return json::object();
    json body = json::parse(request.body);
    if (!body.is_object()) throw admin::UsageError("the body must be a JSON object");
    return body;
}

std::string CredentialsOf(const admin::OperatorAccount& account) {
    return account.passwordHash + "\n" + account.totpSecret;
}

std::string TextField(const json& body, const char* name) {
    if (!body.contains(name) || !body[name].is_string()) return "";
    return body[name].get<std::string>();
}

// Operators are few and each name is known: guesses at one name from many addresses are paced
// by the name, at the user-name threshold of the server's guessing cap.
appserver::SignInSettings NamePace(appserver::SignInSettings settings) {
    settings.addressThreshold = settings.cap.userThreshold;
    return settings;
}

// Name keys apart from address keys, so a name can never share an address's tally.
std::string NameKey(const std::string& name) { return "name " + name; }

}  // namespace

Console::Console(appserver::Database& db, ConsoleSettings settings)
    : db_(db),
      settings_(std::move(settings)),
      sessions_(settings_.idle, settings_.lifetime),
      policy_(settings_.signIn),
      namePolicy_(NamePace(settings_.signIn)) {
    AddAccountRoutes(routes_);
    AddCatalogueRoutes(routes_);
    AddSessionRoutes(routes_);
    AddHistoryRoutes(routes_);
    AddOverviewRoutes(routes_);
}

HttpResponse Console::Handle(const HttpRequest& request) {
    bool api = request.path.rfind("/api/", 0) == 0;
    return Guarded([&] { return Route(request); }, request.secure, api);
}

// Every failure becomes a JSON error of its kind: a refused value 400, a refused change 409 (404
// for a row that does not exist), the database 503; the detail of an unexpected one goes to the
// log only.
HttpResponse Console::Guarded(const std::function<HttpResponse()>& handle, bool secure, bool api) {
    HttpResponse response;
    try {
        response = handle();
    } catch (const admin::UsageError& error) {
        response = Error(400, error.what());
    } catch (const admin::CommandError& error) {
        response = Error(std::string(error.what()).rfind("no ", 0) == 0 ? 404 : 409, error.what());
    } catch (const json::exception&) {
        response = Error(400, "the body is not valid JSON");
    } catch (const appserver::DatabaseError& error) {
        LogLine(std::string("database error: ") + error.what(), LogLevel::Error);
        response = Error(503, "database error");
    } catch (const std::exception& error) {
        LogLine(std::string("request failed: ") + error.what(), LogLevel::Error);
        response = Error(500, "internal error");
    }
    AddSecurityHeaders(response, secure, api);
    return response;
}

HttpResponse Console::Route(const HttpRequest& request) {
    if (request.path.rfind("/api/", 0) == 0) return Api(request);
    if (request.method != "GET") return Error(405, "method not allowed");
    return StaticFile(request);
}

HttpResponse Console::StaticFile(const HttpRequest& request) const {
    std::string root, name;
    if (request.path == "/") {
        root = settings_.webRoot;
        name = "index.html";
    } else if (request.path.rfind("/static/", 0) == 0) {
        root = settings_.webRoot;
        name = request.path.substr(8);
    } else if (request.path.rfind("/chart.js/", 0) == 0) {
        root = settings_.chartRoot;
        name = request.path.substr(10);
    }
    if (!PlainFileName(name)) return Error(404, "not found");
    HttpResponse response;
    response.filePath = root + "/" + name;
    response.contentType = ContentTypeOf(name);
    return response;
}

HttpResponse Console::Api(const HttpRequest& request) {
    if (request.method == "POST" && !IsJson(request))
        return Error(415, "changes are sent as application/json");
    if (request.method == "POST" && request.path == "/api/login") return SignIn(request);

    std::string token = CookieValue(request.cookie, kCookie);
    auto session = sessions_.Use(token);
    if (!session) return Error(401, "not signed in");
    // An operator removed at the shell, or given a new password or second factor, is signed out
    // at the next request.
    auto account = admin::FindOperator(db_, session->operatorName);
    if (!account || CredentialsOf(*account) != session->credentials) {
        sessions_.CloseAllOf(session->operatorName);
        return Error(401, "not signed in");
    }
    if (request.method == "GET" && request.path == "/api/session")
        return JsonResponse({{"operator", session->operatorName},
                             {"csrf", session->csrfToken},
                             {"stage", session->enrolling ? "enrol" : "signed-in"}});
    if (request.method == "POST" && !SameToken(request.csrfToken, session->csrfToken))
        return Error(403, "missing or wrong CSRF token");
    if (request.method == "POST" && request.path == "/api/logout") {
        sessions_.Close(token);
        HttpResponse response = JsonResponse({{"ok", true}});
        response.headers.emplace_back("Set-Cookie",
                                      CookieHeader("", std::chrono::seconds(0), request.secure));
        return response;
    }
    if (request.method == "POST" && request.path == "/api/enrol")
        return Enrol(request, *session, token);
    if (session->enrolling) return Error(401, "enrol the second factor first");

    auto route = routes_.find(request.method + " " + request.path);
    if (route == routes_.end()) return Error(404, "no such call");
    ApiCall call(db_, request, session->operatorName,
                 route->second.change ? ParseBody(request) : json::object());
    return route->second.handler(call);
}

// The address is admitted first (an address under pace waits its turn before anything is
// checked); only then are the password and the code checked.
HttpResponse Console::SignIn(const HttpRequest& request) {
    json body = ParseBody(request);
    std::string address = appserver::CanonicalAddress(request.peerAddress);
    std::string name = TextField(body, "name");
    std::string password = TextField(body, "password");
    std::string code = TextField(body, "code");
    auto admission = policy_.Admit(address);
    auto nameAdmission = namePolicy_.Admit(NameKey(name));
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(admission.wait, nameAdmission.wait));
    if (!admission.verify || !nameAdmission.verify) {
        if (admission.verify) policy_.Checked(address);
        if (nameAdmission.verify) namePolicy_.Checked(NameKey(name));
        HttpResponse busy = Error(401, "sign-in failed");
        busy.delay = wait;
        return busy;
    }
    HttpResponse response;
    response.delay = wait;
    bool secure = request.secure;
    response.then = [this, address, name, password, code, secure] {
        return Guarded(
            [&] {
                try {
                    return CheckSignIn(address, name, password, code, secure);
                } catch (...) {
                    policy_.Checked(address);
                    namePolicy_.Checked(NameKey(name));
                    throw;
                }
            },
            secure, true);
    };
    return response;
}

HttpResponse Console::CheckSignIn(const std::string& address, const std::string& name,
                                  const std::string& password, const std::string& code,
                                  bool secure) {
    auto account = admin::FindOperator(db_, name);
    bool passwordRight = false;
    if (account)
        passwordRight = appserver::VerifySignInPassword(account->passwordHash, password);
    else
        appserver::SpendVerificationTime(password);
    policy_.Checked(address);
    namePolicy_.Checked(NameKey(name));
    if (!passwordRight) return FailedSignIn(address, name);

    if (!account->totpEnrolled) {
        // The password alone opens a session that can do nothing but enrol the second factor.
        std::string secret = NewTotpSecret();
        admin::BeginOperatorTotp(db_, name, secret);
        std::string uri = TotpUri(kIssuer, name, secret);
        return SignedIn(
            name, true, secure,
            {{"stage", "enrol"}, {"uri", uri}, {"secret", secret}, {"qrSvg", QrCodeSvg(uri)}});
    }
    auto step = MatchTotp(account->totpSecret, code, std::time(nullptr));
    if (!step || !admin::TakeOperatorTotpStep(db_, name, *step)) return FailedSignIn(address, name);
    return SignedIn(name, false, secure, {{"stage", "signed-in"}});
}

HttpResponse Console::Enrol(const HttpRequest& request, const OperatorSession& session,
                            const std::string& token) {
    if (!session.enrolling) return Error(409, "the second factor is enrolled already");
    json body = ParseBody(request);
    std::string address = appserver::CanonicalAddress(request.peerAddress);
    auto account = admin::FindOperator(db_, session.operatorName);
    if (!account || account->totpSecret.empty()) return Error(401, "not signed in");
    auto step = MatchTotp(account->totpSecret, TextField(body, "code"), std::time(nullptr));
    if (!step) return FailedSignIn(address, session.operatorName);
    admin::ConfirmOperatorTotp(db_, session.operatorName, *step);
    admin::RecordChange(db_, {session.operatorName, "operator enrol", session.operatorName,
                              R"({"totp":"pending"})", R"({"totp":"enrolled"})"});
    // A new token once the second factor is in: the one that only could enrol goes.
    sessions_.Close(token);
    return SignedIn(session.operatorName, false, request.secure, {{"stage", "signed-in"}});
}

HttpResponse Console::SignedIn(const std::string& name, bool enrolling, bool secure, json body) {
    auto account = admin::FindOperator(db_, name);
    if (!account) return Error(401, "not signed in");
    std::string token = sessions_.Open(name, enrolling, CredentialsOf(*account));
    body["operator"] = name;
    body["csrf"] = sessions_.Use(token)->csrfToken;
    HttpResponse response = JsonResponse(body);
    response.headers.emplace_back("Set-Cookie", CookieHeader(token, settings_.lifetime, secure));
    if (!enrolling) LogLine("operator " + name + " signed in", LogLevel::Notice);
    return response;
}

// A failure of any kind (no such operator, wrong password, wrong or replayed code) is one
// answer, counted against the address and the name: past either's threshold the next attempts
// are admitted one at a time, further and further apart, as the server paces an address.
HttpResponse Console::FailedSignIn(const std::string& address, const std::string& name) {
    policy_.Failed(address);
    namePolicy_.Failed(NameKey(name));
    failureLog_.Log("operator " + appserver::FailedSignInLine(address, name));
    return Error(401, "sign-in failed");
}

}  // namespace velmora::console
