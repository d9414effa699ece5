// The files of TLS judged as ssh judges known_hosts and keys: every unsafe layout refused at
// once, naming the file and the fix, before a byte is sent; damaged blocks named by their place
// with the rest still read; a key protected by a pass phrase refused without asking for it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "base/user_folder.h"
#include "device/checked_file.h"
#include "device/client_credentials.h"
#include "device/serial_connection.h"
#include "device/tls_session.h"
#include "device/tls_trust.h"
#include "device/trust_text.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tls_peer.h"
#include "tests/support/unprivileged.h"

namespace {

namespace fs = std::filesystem;

// Sets up files of TLS trust in a private folder and checks which are used and which refused, and
// in what words. SetUp points XDG_CONFIG_HOME at a temporary folder, so UserConfigFolder() and
// everything looked up beneath it land there. The tests then plant certificates, keys, links and
// FIFOs in its tls folder and judge them in two ways: directly through CheckFile, or through a
// connection to a local openssl server whose failure they read. Steps within a test share that
// folder, so each must replace or remove what the one before it left.
class TrustFiles : public testing::Test {
  protected:
    void SetUp() override { setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1); }
    void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }

    static fs::path Tls() { return UserConfigFolder() / "tls"; }
    // An open that succeeds is recorded as a test failure, yet the function still returns, so the
    // caller's checks run as well.
    static OpenFailure OpenFailureOf(int port) {
        XCRSDeviceConnection connection;
        connection.SetDevicePath("mbaps://127.0.0.1:" + std::to_string(port));
        EXPECT_FALSE(connection.Open(0));
        return connection.Failure();
    }

    TempFolder config;
    // Lies outside UserConfigFolder(), so wiping that folder between cases leaves link targets and
    // scratch files alone.
    TempFolder elsewhere;
    // Must stay declared before the technician's certificate: members are initialised in order of
    // declaration, and this one signs the next.
    const TestCertificate authority = MakeCertificate("Site CA", -1, 365, nullptr, true);
    const TestCertificate mine = MakeCertificate("technician", -1, 30, &authority);
};

}  // namespace

// Each layout is made, then judged: the trust file with the trust rule, the key with the secret
// rule; the words name the file, what is wrong and the fix.
TEST_F(TrustFiles, EveryUnsafeLayoutIsRefusedNamingTheFileAndTheFix) {
    const fs::path trust = Tls() / "ca.pem";
    const fs::path key = Tls() / "client.key";
    const fs::path huge = elsewhere.Path() / "huge";
    // The lambdas capture by reference and run only when the loop calls them, so building the
    // table touches no file. The words are a fragment to be found in the problem, not the whole of
    // it.
    const struct {
        const char* name;
        fs::path file;
        std::function<void()> make;
        CheckedFileFault fault;
        const char* words;
    } cases[] = {
        {"trust file others may write", trust,
         [&] { WriteSecret(trust, authority.certificate, 0666); }, CheckedFileFault::OthersMayWrite,
         "may be written by other users, so it is not used: "
         "make it yours alone to change (chmod go-w"},
        {"tls folder others may write", trust,
         [&] {
             // The file's own mode is acceptable here; the folder alone is at fault, since whoever
             // may write a folder can replace the files in it. chmod sets the mode exactly, where
             // a mode given at creation would be cut by the umask.
             WriteSecret(trust, authority.certificate, 0644);
             ::chmod(Tls().c_str(), 0777);
         },
         CheckedFileFault::OthersMayWrite, "/tls may be written by other users"},
        {"the program's folder others may write", trust,
         [&] {
             WriteSecret(trust, authority.certificate, 0644);
             ::chmod(UserConfigFolder().c_str(), 0777);
         },
         CheckedFileFault::OthersMayWrite, "QuillonRS485 may be written by other users"},
        {"a FIFO", trust,
         [&] {
             // The loop recreates only the program's folder, so the tls folder has to be made
             // first. Nobody ever writes to this FIFO: a check that simply opened it for reading
             // would block for good.
             fs::create_directories(Tls());
             ::mkfifo(trust.c_str(), 0600);
         },
         CheckedFileFault::NotAFile, "is a FIFO, not a file, so it is not used"},
        {"a link to a device", key,
         [&] {
             fs::create_directories(Tls());
             // /dev/zero has no end, so reading it to the end before looking at its kind would
             // never finish.
             fs::create_symlink("/dev/zero", key);
         },
         CheckedFileFault::NotAFile, "leads to a device, not a file"},
        {"a link into a folder others may write", trust,
         [&] {
             ::chmod(elsewhere.Path().c_str(), 0777);
             WriteSecret(elsewhere.Path() / "ca.pem", authority.certificate, 0644);
             fs::create_directories(Tls());
             fs::create_symlink(elsewhere.Path() / "ca.pem", trust);
         },
         CheckedFileFault::LinkElsewhere, "is a link into"},
        {"huge", key,
         [&] {
             WriteSecret(huge, "", 0600);
             // Growing an empty file gives it 52,428,800 bytes without writing them, against a
             // limit of 65,536 for a key. It keeps mode 0600 through the rename, which leaves size
             // as the only fault.
             fs::resize_file(huge, 50 * 1024 * 1024);
             fs::create_directories(Tls());
             fs::rename(huge, key);
         },
         CheckedFileFault::TooLarge, "is larger than 64 KiB, so it is not used"},
        {"a key the group may read", key, [&] { WriteSecret(key, mine.key, 0640); },
         CheckedFileFault::OthersMayRead,
         "may be read by other users, so it is not used: make "
         "it yours alone (chmod 600"},
        {"a key everyone may read", key, [&] { WriteSecret(key, mine.key, 0644); },
         CheckedFileFault::OthersMayRead, "(chmod 600"},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty folder; the link case also leaves the other folder at
        // 0777, hence its reset below.
        fs::remove_all(UserConfigFolder());
        fs::create_directories(UserConfigFolder());
        ::chmod(elsewhere.Path().c_str(), 0700);
        c.make();
        // The file name picks the rule: client.key is secret and limited to 64 KiB, ca.pem may be
        // read by others and may reach 1 MiB. Mode 0644 is therefore a fault for the key only.
        const bool secret = c.file.filename() == "client.key";
        const CheckedFile checked =
            CheckFile(c.file, {FileKeeper::User, secret, secret ? 64 * 1024U : 1024 * 1024U});
        EXPECT_EQ(checked.fault, c.fault) << c.name << ": " << checked.problem;
        EXPECT_NE(checked.problem.find(c.words), std::string::npos)
            << c.name << ": " << checked.problem;
        // A refused file yields none of its content, so a caller cannot use it by overlooking the
        // fault.
        EXPECT_TRUE(checked.text.empty()) << c.name;
        ::chmod(Tls().c_str(), 0700);
        ::chmod(UserConfigFolder().c_str(), 0700);
    }
}

// Through a real connection: nothing unsafe is used, and the refusal comes before any request.
TEST_F(TrustFiles, AConnectionUsesNothingUnsafeAndAsksForNothing) {
    const OpenSslServer server(MakeCertificate("127.0.0.1", -1, 30, &authority));
    // The site's authority in a trust file others may write: not used.
    WriteSecret(Tls() / "ca.pem", authority.certificate, 0666);
    OpenFailure failure = OpenFailureOf(server.Port());
    EXPECT_EQ(failure.error, PortOpenError::TlsUntrusted);
    // Asserted rather than expected, because the next line indexes the first element.
    ASSERT_EQ(TrustProblems(CurrentTlsFiles()).size(), 1U);
    EXPECT_NE(TrustProblems(CurrentTlsFiles())[0].find("chmod go-w"), std::string::npos);

    // A damaged block is named by its place and the authority after it still trusted.
    WriteSecret(Tls() / "ca.pem",
                "# a block cut in the middle\n-----BEGIN CERTIFICATE-----\nMIIB\n"
                "-----END CERTIFICATE-----\n" +
                    authority.certificate,
                0644);
    const ServerAddress address =
        *ParseServerAddress("mbaps://127.0.0.1:" + std::to_string(server.Port()));
    // This succeeds only if reading went on past the damaged block to the authority that signed
    // the server's certificate.
    EXPECT_EQ(CertificateOfServer(address, true).error, PortOpenError::None);
    const std::vector<std::string> problems = TrustProblems(CurrentTlsFiles());
    ASSERT_EQ(problems.size(), 1U);
    EXPECT_NE(problems[0].find("ca.pem, line 2: a certificate that cannot be read (the rest is "
                               "used)"),
              std::string::npos)
        << problems[0];

    // The client files, judged before anything is sent: a FIFO at once, a device by its name.
    const OpenSslServer asking(MakeCertificate("127.0.0.1", -1, 30, &authority), {"-Verify", "1"});
    // ca.pem from the step above still holds the authority, so the server's certificate passes and
    // the failures below come from the client's files.
    WriteSecret(Tls() / "client.pem", mine.certificate, 0644);
    ::mkfifo((Tls() / "client.key").c_str(), 0600);
    failure = OpenFailureOf(asking.Port());
    EXPECT_EQ(failure.error, PortOpenError::TlsClientFileUnusable);
    EXPECT_NE(failure.detail.find("client.key is a FIFO"), std::string::npos) << failure.detail;
    // create_symlink throws when the path already exists, so the FIFO has to go first.
    fs::remove(Tls() / "client.key");
    fs::create_symlink("/dev/zero", Tls() / "client.key");
    failure = OpenFailureOf(asking.Port());
    EXPECT_EQ(failure.error, PortOpenError::TlsClientFileUnusable);
    EXPECT_NE(failure.detail.find("leads to a device"), std::string::npos) << failure.detail;
    // /dev/zero is normally readable by everyone; the message must speak of the device, not of its
    // permissions.
    EXPECT_EQ(failure.detail.find("read by"), std::string::npos) << failure.detail;
    fs::remove(Tls() / "client.key");

    // A key protected by a pass phrase: refused at once with what to do, nothing asked.
    const std::string encrypted = [&] {
        const fs::path plain = elsewhere.Path() / "plain.key";
        const fs::path locked = elsewhere.Path() / "locked.key";
        WriteSecret(plain, mine.key, 0600);
        const std::string command = "openssl pkey -in " + plain.string() + " -out " +
                                    locked.string() + " -aes256 -passout pass:secret";
        // A failed openssl command would leave no locked key, and the checks below would then
        // judge an empty one.
        EXPECT_EQ(std::system(command.c_str()), 0);
        std::ifstream in(locked);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    // Mode 0600 satisfies the permission rule, so the pass phrase is the only thing left to
    // refuse. OpenSSL's default is to prompt for one on the terminal, which would stall the test.
    WriteSecret(Tls() / "client.key", encrypted, 0600);
    failure = OpenFailureOf(asking.Port());
    EXPECT_EQ(failure.error, PortOpenError::TlsClientFileUnusable);
    EXPECT_NE(failure.detail.find("protected by a pass phrase"), std::string::npos)
        << failure.detail;
}

// As an ordinary user: a trust file another user owns, or a link into another user's folder,
// is not used; her own is.
TEST_F(TrustFiles, AnotherUsersFileOrFolderIsNotUsed) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to make the files of two other users";
    }
    const uid_t user = OrdinaryUser();
    // The expected messages contain the name daemon, so the password database must give uid 1 that
    // name.
    const uid_t other = 1;  // daemon
    const fs::path home = config.Path() / "home";
    // Spelled out because UserConfigFolder() still resolves below the fixture's folder, not below
    // home, at this point.
    const fs::path tls = home / "Tarvel" / "QuillonRS485" / "tls";
    const fs::path theirs = config.Path() / "theirs";
    WriteSecret(tls / "ca.pem", authority.certificate, 0644);
    // The same certificate goes into all three files, so only ownership can make the verdicts
    // differ.
    WriteSecret(tls / "planted.pem", authority.certificate, 0644);
    WriteSecret(theirs / "ca.pem", authority.certificate, 0644);
    fs::create_symlink(theirs / "ca.pem", tls / "linked.pem");
    ::chmod(config.Path().c_str(), 0755);
    ::chmod(theirs.c_str(), 0755);
    for (const fs::path& each :
         {home, home / "Tarvel", home / "Tarvel" / "QuillonRS485", tls, tls / "ca.pem"}) {
        ASSERT_EQ(::chown(each.c_str(), user, user), 0);
    }
    // lchown changes the link itself, where chown would follow it and hand over the other user's
    // file. The link is thus her own, and only the folder it leads into is foreign.
    ASSERT_EQ(::lchown((tls / "linked.pem").c_str(), user, user), 0);
    for (const fs::path& each : {theirs, theirs / "ca.pem", tls / "planted.pem"}) {
        ASSERT_EQ(::chown(each.c_str(), other, other), 0);
    }
    const int verdict = RunAsOrdinaryUser([&] {
        setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        const auto check = [](const fs::path& file) {
            return CheckFile(file, TrustFileRule(file));
        };
        const CheckedFile own = check(tls / "ca.pem");
        const CheckedFile planted = check(tls / "planted.pem");
        const CheckedFile linked = check(tls / "linked.pem");
        // Three results packed into one int, a bit each: 1 for her own file used, 2 for the
        // planted one refused, 4 for the link refused. All three give 7; a 5 would mean the
        // planted file was not refused as expected.
        return (own.Usable() ? 1 : 0) |
               (planted.fault == CheckedFileFault::OtherOwner &&
                        planted.problem.find("belongs to daemon") != std::string::npos
                    ? 2
                    : 0) |
               (linked.fault == CheckedFileFault::LinkElsewhere &&
                        linked.problem.find("a folder of daemon") != std::string::npos
                    ? 4
                    : 0);
    });
    EXPECT_EQ(verdict, 7);
}
