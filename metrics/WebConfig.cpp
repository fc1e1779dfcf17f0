/*
 * Reads the endpoint's YAML web configuration into a WebConfig: the basic-auth users with their
 * bcrypt hashes, and an optional TLS server context. ReadWebConfig reads the file through
 * ReadSmallFile, takes exactly one YAML document, and passes each top-level setting to Users or
 * TlsContext. SettingsOf turns away unknown, refused and repeated setting names at every level.
 * TlsContext checks how its settings fit together before it builds the OpenSSL context, then loads
 * the certificate chain, the key and the client authorities from files whose relative names start
 * at the configuration's directory. Every failure is thrown as a WebConfigError that names the
 * line or the file.
 */
#include "metrics/WebConfig.h"

#include <crypt.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "probe/IcmpSocket.h"

namespace quorvex {

namespace {

namespace ssl = boost::asio::ssl;

// Far more than any configuration, certificate chain or key; a file beyond it is a mistake.
constexpr std::size_t kMaxFileBytes = 1 << 20;

// A file's bytes that are wiped from memory when they go: the private key's.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string text) : text_(std::move(text)) {}
    // Wipe on the source clears whatever key bytes the move left behind in it.
    SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.Wipe(); }
    SecretText& operator=(SecretText&&) = delete;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { Wipe(); }
    const std::string& Text() const { return text_; }

private:
    // OPENSSL_cleanse overwrites the bytes in a way the compiler may not drop as a dead store,
    // which a plain memset just before clear would risk.
    void Wipe() {
        if (!text_.empty()) OPENSSL_cleanse(text_.data(), text_.size());
        text_.clear();
    }
    std::string text_;
};

// " (that is, 'FILE')" when the file open as `fd` has another name than `path`, a link led
// there; else empty.
std::string OpenedAs(int fd, const std::filesystem::path& path) {
    std::error_code error;
    // The kernel's own path for the descriptor; if this fails the error is set and no note is
    // added.
    const std::filesystem::path opened =
        std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    // A path that is already, once made absolute and normalized, what was opened needs no note.
    // For example, 'key.pem' opened through a link to /etc/ssl/k.pem gives " (that is,
    // '/etc/ssl/k.pem')".
    if (error || opened == std::filesystem::absolute(path, error).lexically_normal()) return {};
    return " (that is, '" + opened.string() + "')";
}

// The whole of the regular file at `path`. Opened without blocking, so a FIFO cannot hold the
// start up, and refused unless regular.
// `what`: the setting that names it, for messages; empty for the configuration file itself,
// whose name the reader of a message knows. `onlyRootsFiles`: see ReadWebConfig.
std::string ReadSmallFile(const std::filesystem::path& path, std::string what,
                          bool onlyRootsFiles) {
    // For the configuration file itself messages say "it", as in "cannot read it: No such file or
    // directory". A named file gives "tls_server_config: cert_file: cannot read 'c.pem': ...".
    const std::string name = what.empty() ? "it" : "'" + path.string() + "'";
    if (!what.empty()) what += ": ";
    // O_NONBLOCK lets the open of a FIFO that has no writer return at once, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. UniqueFd closes the descriptor on every throw
    // below.
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    const int fd = file.get();
    if (fd < 0) throw WebConfigError(what + "cannot read " + name + ": " + std::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw WebConfigError(what + "cannot read " + name + ": " + std::strerror(errno));
    // Devices, FIFOs and directories are refused here, before any byte is read.
    if (!S_ISREG(info.st_mode)) throw WebConfigError(what + name + " is not a regular file");
    // What was opened is what is checked, and what is read: no rename in between changes it.
    if (onlyRootsFiles && (info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0))
        throw WebConfigError(
            what + name + OpenedAs(fd, path) +
            " is not root's, or others may write to it: Quorvex holds the raw ICMP sockets its "
            "file capability opened, and then reads no file a user could have written (give it "
            "to root, mode 0644 or 0640, or let Quorvex use unprivileged ICMP sockets)");
    // An early refusal by the size fstat reports; the read loop checks again, since the file can
    // grow after fstat.
    if (static_cast<std::uint64_t>(info.st_size) > kMaxFileBytes)
        throw WebConfigError(what + name + " is larger than 1 MiB");
    std::string text;
    char chunk[16384];
    for (;;) {
        // Reads in 16 KiB chunks until read returns 0; EINTR is retried and not reported.
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            // The chunk may hold key bytes, so it is wiped before the throw, as on the normal
            // return.
            OPENSSL_cleanse(chunk, sizeof chunk);
            throw WebConfigError(what + "cannot read '" + path.string() +
                                 "': " + std::strerror(errno));
        }
        text.append(chunk, static_cast<std::size_t>(got));
        // The partial text may be a key, so it is wiped before it is dropped.
        if (text.size() > kMaxFileBytes) {
            OPENSSL_cleanse(text.data(), text.size());
            throw WebConfigError(what + name + " is larger than 1 MiB");
        }
    }
    OPENSSL_cleanse(chunk, sizeof chunk);
    return text;
}

std::string LineOf(const YAML::Node& node) {
    return "line " + std::to_string(node.Mark().line + 1);
}

// The settings of a mapping by name, each once; `known` are this endpoint's, `refused` are the
// format's that it does not do (with why); anything else is not of the format.
std::map<std::string, YAML::Node> SettingsOf(const YAML::Node& map, const std::string& where,
                                             const std::set<std::string>& known,
                                             const std::map<std::string, std::string>& refused) {
    // A setting given with no value, such as "tls_server_config:", yields no settings. The caller
    // then reports what it needed.
    if (map.IsNull()) return {};
    if (!map.IsMap())
        throw WebConfigError(LineOf(map) + ": " + where + " must be a mapping of settings");
    std::map<std::string, YAML::Node> settings;
    for (const auto& entry : map) {
        if (!entry.first.IsScalar())
            throw WebConfigError(LineOf(entry.first) + ": " + where +
                                 " has a setting whose name is not a plain word");
        const std::string name = entry.first.Scalar();
        const std::string prefix = LineOf(entry.first) + ": " + where + ": ";
        // Refused names are checked before known ones, so the message says why the format's
        // setting is not done here, not merely that it is unknown.
        if (const auto why = refused.find(name); why != refused.end())
            throw WebConfigError(prefix + name + " is not supported here: " + why->second);
        if (known.count(name) == 0) {
            std::string names;
            // known is a std::set, so the names appear in sorted order: "basic_auth_users,
            // tls_server_config".
            for (const std::string& k : known) names += (names.empty() ? "" : ", ") + k;
            throw WebConfigError(prefix + "unknown setting '" + name + "' (known: " + names + ")");
        }
        // emplace keeps the first occurrence and returns false for a name that is already there,
        // which is the repeat.
        if (!settings.emplace(name, entry.second).second)
            throw WebConfigError(prefix + name + " is given twice");
    }
    return settings;
}

std::string Text(const YAML::Node& node, const std::string& name) {
    // A null node (a key with nothing after it) and an empty string are both turned away here.
    if (!node.IsScalar() || node.Scalar().empty())
        throw WebConfigError(LineOf(node) + ": " + name + " needs a value");
    return node.Scalar();
}

// OpenSSL's reason for `error`, and its error queue cleared for whatever runs next here.
std::string Reason(const boost::system::error_code& error) {
    // The message is taken before the queue is cleared; any error left queued could be blamed on a
    // later, unrelated OpenSSL call.
    std::string reason = error.message();
    ::ERR_clear_error();
    return reason;
}

// Maps the format's version names to OpenSSL's constants. TLS10 and TLS11 get their own message;
// any other text lists the two that are taken.
int TlsVersion(const YAML::Node& node, const std::string& name) {
    const std::string value = Text(node, name);
    if (value == "TLS12") return TLS1_2_VERSION;
    if (value == "TLS13") return TLS1_3_VERSION;
    if (value == "TLS10" || value == "TLS11")
        throw WebConfigError(LineOf(node) + ": tls_server_config: " + name + " " + value +
                             " is not supported here: TLS 1.0 and 1.1 are not offered");
    throw WebConfigError(LineOf(node) + ": tls_server_config: " + name + " '" + value +
                         "' is none of TLS12, TLS13");
}

// Where the files a configuration names are, and whose they must be.
struct Origin {
    std::filesystem::path directory;  // of the configuration: relative names start there
    // Passed on to every ReadSmallFile for the certificate, key and authority files.
    bool onlyRootsFiles = false;
};

std::filesystem::path FileSetting(const YAML::Node& node, const std::string& name,
                                  const std::filesystem::path& directory) {
    const std::filesystem::path path(Text(node, "tls_server_config: " + name));
    // Relative names start at the configuration's directory: with /etc/q/web.yml and cert_file
    // "tls/c.pem", the file read is /etc/q/tls/c.pem.
    return path.is_absolute() ? path : directory / path;
}

std::shared_ptr<ssl::context> TlsContext(const YAML::Node& node, const Origin& origin) {
    const std::filesystem::path& directory = origin.directory;
    const std::map<std::string, std::string> refused = {
        {"cipher_suites", "OpenSSL's defaults for TLS 1.2 and 1.3 are used"},
        {"curve_preferences", "OpenSSL's defaults are used"},
        {"prefer_server_cipher_suites", "the server's order is always preferred"},
        {"client_allowed_sans", "any client certificate from client_ca_file is taken"},
        {"cert", "give the certificate as a file, cert_file"},
        {"key", "give the key as a file, key_file"},
        {"client_ca", "give the authorities as a file, client_ca_file"},
    };
    const auto settings = SettingsOf(node, "tls_server_config",
                                     {"cert_file", "key_file", "min_version", "max_version",
                                      "client_auth_type", "client_ca_file"},
                                     refused);
    // Looks a setting up by name and gives a copy of its node, or nullopt when the setting is
    // absent.
    const auto at = [&](const char* name) -> std::optional<YAML::Node> {
        const auto found = settings.find(name);
        if (found == settings.end()) return std::nullopt;
        return found->second;
    };
    if (!at("cert_file") || !at("key_file"))
        throw WebConfigError(LineOf(node) + ": tls_server_config needs cert_file and key_file");

    // By default TLS 1.2 to 1.3 are offered. A pair such as min_version TLS13 with max_version
    // TLS12 is refused.
    int minVersion = TLS1_2_VERSION, maxVersion = TLS1_3_VERSION;
    if (const auto value = at("min_version")) minVersion = TlsVersion(*value, "min_version");
    if (const auto value = at("max_version")) maxVersion = TlsVersion(*value, "max_version");
    if (minVersion > maxVersion)
        throw WebConfigError(LineOf(node) +
                             ": tls_server_config: min_version is above max_version");

    // The toolkit's names; the two that take a certificate without checking it are refused.
    enum class ClientAuth { None, IfGiven, Required };
    ClientAuth clientAuth = ClientAuth::None;
    if (const auto value = at("client_auth_type")) {
        const std::string type = Text(*value, "tls_server_config: client_auth_type");
        if (type == "NoClientCert") {
            clientAuth = ClientAuth::None;
        } else if (type == "VerifyClientCertIfGiven") {
            clientAuth = ClientAuth::IfGiven;
        } else if (type == "RequireAndVerifyClientCert") {
            clientAuth = ClientAuth::Required;
        } else if (type == "RequestClientCert" || type == "RequireAnyClientCert" ||
                   type == "RequireClientCert") {
            throw WebConfigError(LineOf(*value) + ": tls_server_config: client_auth_type " + type +
                                 " is not supported here: it takes certificates without "
                                 "checking them (use RequireAndVerifyClientCert)");
        } else {
            throw WebConfigError(LineOf(*value) + ": tls_server_config: client_auth_type '" + type +
                                 "' is none of NoClientCert, VerifyClientCertIfGiven, "
                                 "RequireAndVerifyClientCert");
        }
    }
    const auto caFile = at("client_ca_file");
    // The authorities file and a checked client certificate go together: neither is taken without
    // the other.
    if (caFile && clientAuth == ClientAuth::None)
        throw WebConfigError(LineOf(*caFile) +
                             ": tls_server_config: client_ca_file is given, but client_auth_type "
                             "asks for no client certificate");
    if (!caFile && clientAuth != ClientAuth::None)
        throw WebConfigError(LineOf(node) +
                             ": tls_server_config: client_auth_type needs "
                             "client_ca_file, the authorities to check against");

    // Building starts only after every setting has passed the checks above, so a bad setting
    // throws before any file is read.
    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    SSL_CTX* native = context->native_handle();
    ::SSL_CTX_set_min_proto_version(native, minVersion);
    ::SSL_CTX_set_max_proto_version(native, maxVersion);
    // A client may not make the server's thread renegotiate at will.
    ::SSL_CTX_set_options(
        native, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION);
    // An encrypted key fails to load instead of asking for a passphrase on the terminal.
    context->set_password_callback(
        [](std::size_t, ssl::context::password_purpose) { return std::string(); });

    boost::system::error_code error;
    const std::filesystem::path certPath = FileSetting(*at("cert_file"), "cert_file", directory);
    const std::string cert =
        ReadSmallFile(certPath, "tls_server_config: cert_file", origin.onlyRootsFiles);
    // The certificate is loaded from the bytes just read, not by path, so the file that was
    // checked is the one used.
    context->use_certificate_chain(boost::asio::buffer(cert), error);
    if (error)
        throw WebConfigError("tls_server_config: cert_file '" + certPath.string() +
                             "' holds no certificate in PEM form (OpenSSL: " + Reason(error) + ")");

    const std::filesystem::path keyPath = FileSetting(*at("key_file"), "key_file", directory);
    // Held in SecretText so the key's bytes are wiped when this function returns or throws.
    const SecretText key(
        ReadSmallFile(keyPath, "tls_server_config: key_file", origin.onlyRootsFiles));
    context->use_private_key(boost::asio::buffer(key.Text()), ssl::context::pem, error);
    const auto mismatch = [&] {
        return WebConfigError("tls_server_config: the key in '" + keyPath.string() +
                              "' does not belong to the certificate in '" + certPath.string() +
                              "'");
    };
    if (error) {
        // The code is taken from the error before Reason clears OpenSSL's queue.
        const auto code = static_cast<unsigned long>(error.value());
        const std::string reason = Reason(error);
        // OpenSSL's key-and-certificate mismatch gets the clearer message. Otherwise an
        // "ENCRYPTED" marker in the PEM text points to the passphrase, and any other failure
        // reports OpenSSL's reason.
        if (ERR_GET_LIB(code) == ERR_LIB_X509 && ERR_GET_REASON(code) == X509_R_KEY_VALUES_MISMATCH)
            throw mismatch();
        if (key.Text().find("ENCRYPTED") != std::string::npos)
            throw WebConfigError("tls_server_config: key_file '" + keyPath.string() +
                                 "' is encrypted; give the key without a passphrase");
        throw WebConfigError("tls_server_config: key_file '" + keyPath.string() +
                             "' holds no private key in PEM form (OpenSSL: " + reason + ")");
    }
    // A second check that the key belongs to the certificate, made even after a load that reported
    // no error.
    if (::SSL_CTX_check_private_key(native) != 1) {
        ::ERR_clear_error();
        throw mismatch();
    }

    if (caFile) {
        const std::filesystem::path caPath = FileSetting(*caFile, "client_ca_file", directory);
        const std::string authorities =
            ReadSmallFile(caPath, "tls_server_config: client_ca_file", origin.onlyRootsFiles);
        context->add_certificate_authority(boost::asio::buffer(authorities), error);
        if (error)
            throw WebConfigError("tls_server_config: client_ca_file '" + caPath.string() +
                                 "' holds no certificate in PEM form (OpenSSL: " + Reason(error) +
                                 ")");
        // RequireAndVerifyClientCert fails a handshake that has no client certificate.
        // VerifyClientCertIfGiven checks a certificate only when the client sends one.
        context->set_verify_mode(ssl::verify_peer | (clientAuth == ClientAuth::Required
                                                         ? ssl::verify_fail_if_no_peer_cert
                                                         : ssl::verify_none));
        // A session resumed by a client must carry the verification it was made with; OpenSSL
        // refuses resumption on a verifying server without this.
        static constexpr unsigned char kSessionContext[] = "quorvex-metrics";
        ::SSL_CTX_set_session_id_context(native, kSessionContext, sizeof kSessionContext - 1);
    }
    return context;
}

std::map<std::string, std::string> Users(const YAML::Node& node) {
    // Without basic_auth_users there are no users, and the endpoint asks no one for credentials.
    if (node.IsNull()) return {};
    if (!node.IsMap())
        throw WebConfigError(LineOf(node) +
                             ": basic_auth_users must be a mapping of user names to bcrypt hashes");
    std::map<std::string, std::string> users;
    for (const auto& entry : node) {
        const std::string where = LineOf(entry.first) + ": basic_auth_users: ";
        if (!entry.first.IsScalar() || entry.first.Scalar().empty())
            throw WebConfigError(where + "a user name must be a word, not empty");
        const std::string user = entry.first.Scalar();
        // RFC 7617 2: the user-id ends at the first colon.
        if (user.find(':') != std::string::npos)
            throw WebConfigError(where + "the user name '" + user + "' holds a ':'");
        if (!entry.second.IsScalar())
            throw WebConfigError(where + "the password hash of '" + user + "' must be a text");
        std::string why;
        // On refusal, why receives the reason, which is appended to the user's name in the
        // message.
        if (!IsUsableBcryptHash(entry.second.Scalar(), &why))
            throw WebConfigError(where + "the password hash of '" + user + "' " + why);
        // The first hash for a name is kept and returns true; a repeated name is refused.
        if (!users.emplace(user, entry.second.Scalar()).second)
            throw WebConfigError(where + "'" + user + "' is given twice");
    }
    return users;
}

}  // namespace

// why must point to a string whenever the hash can be refused, since each refusal writes its
// reason there.
bool IsUsableBcryptHash(const std::string& hash, std::string* why) {
    // $2y$10$ then 22 characters of salt and 31 of digest, from bcrypt's alphabet.
    constexpr std::string_view kAlphabet =
        "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // The 60 characters are seven of prefix ("$2y$10$") and 53 from the alphabet. The 2a, 2b and
    // 2y variants are taken.
    const bool shaped = hash.size() == 60 && hash.compare(0, 2, "$2") == 0 &&
                        std::string_view("aby").find(hash[2]) != std::string_view::npos &&
                        hash[3] == '$' && std::isdigit(static_cast<unsigned char>(hash[4])) &&
                        std::isdigit(static_cast<unsigned char>(hash[5])) && hash[6] == '$' &&
                        std::all_of(hash.begin() + 7, hash.end(), [&](char c) {
                            return kAlphabet.find(c) != std::string_view::npos;
                        });
    if (!shaped) {
        *why =
            "is not a bcrypt hash: $2y$, $2b$ or $2a$, two digits of cost, $, and 53 characters "
            "(htpasswd -nbB USER PASSWORD makes one)";
        return false;
    }
    // Two decimal digits: "$2y$12$..." gives 1*10 + 2 = 12.
    const int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
    if (cost < kMinBcryptCost || cost > kMaxBcryptCost) {
        *why = "has cost " + std::to_string(cost) + "; " + std::to_string(kMinBcryptCost) + " to " +
               std::to_string(kMaxBcryptCost) +
               " are taken, since each check of a new password takes 2^cost rounds";
        return false;
    }
    // Leaves the final say to the system's libcrypt, which checks must pass through later.
    if (::crypt_checksalt(hash.c_str()) != CRYPT_SALT_OK) {
        *why = "is not taken by libcrypt";
        return false;
    }
    return true;
}

WebConfig ReadWebConfig(const std::filesystem::path& file, bool onlyRootsFiles) {
    // The configuration file passes the same checks as the files it names: it must be a regular
    // file, at most 1 MiB, and root's when asked.
    const std::string text = ReadSmallFile(file, "", onlyRootsFiles);
    std::vector<YAML::Node> documents;
    try {
        // DeepRecursion is caught before YAML::Exception, from which it derives, so that deep
        // nesting gets its own message.
        documents = YAML::LoadAll(text);
    } catch (const YAML::DeepRecursion& error) {
        throw WebConfigError("line " + std::to_string(error.mark.line + 1) + ": nested more than " +
                             std::to_string(error.depth()) + " levels deep");
    } catch (const YAML::Exception& error) {
        throw WebConfigError("line " + std::to_string(error.mark.line + 1) + ", column " +
                             std::to_string(error.mark.column + 1) + ": " + error.msg);
    }
    // A second document is refused with its own line, rather than being silently ignored.
    if (documents.size() > 1)
        throw WebConfigError(LineOf(documents[1]) + ": one YAML document is taken, not several");
    WebConfig config;
    // An empty file asks for nothing: plain HTTP without authentication.
    if (documents.empty()) return config;
    const auto settings =
        SettingsOf(documents[0], "the file", {"tls_server_config", "basic_auth_users"},
                   {{"http_server_config", "HTTP/1.1 is served, without extra headers"},
                    {"rate_limit", "the endpoint's own connection limits apply"}});
    try {
        // Users are read before TLS whatever their order in the file, so a bad hash is reported
        // before any certificate file is opened.
        if (const auto users = settings.find("basic_auth_users"); users != settings.end())
            config.basicAuthUsers = Users(users->second);
        if (const auto tls = settings.find("tls_server_config"); tls != settings.end())
            config.tls = TlsContext(tls->second, {file.parent_path(), onlyRootsFiles});
    } catch (const YAML::Exception& error) {
        // A YAML::Exception raised while the settings' nodes are read becomes a WebConfigError
        // with its line.
        throw WebConfigError("line " + std::to_string(error.mark.line + 1) + ": " + error.msg);
    }
    return config;
}

}  // namespace quorvex
