// The terms scripts/publish signs into the manifest's trusted comment (expiry, product), and
// --resign, which renews them on a published folder: what the tool writes, the minisign tool
// and the program's own checks accept.

#include "updater/trust/manifest_signature.h"
#include "updater/trust/signed_terms.h"
#include "updater/trust/trusted_comment.h"
#include "updater/trust/utc_time.h"

#include "support/file_tree.h"
#include "support/process.h"
#include "support/signing.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Puts PUBLISH_SCRIPT in front of `arguments`, so callers give only options and folders. The exit
// status is not looked at here: a caller asserts it before it reads what the script wrote.
ProcessResult publish(const std::vector<std::string>& arguments, const fs::path& folder) {
    std::vector<std::string> argv = {PUBLISH_SCRIPT};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_process(argv, folder);
}

// Parses the signature file without verifying it. expect_terms checks that this text equals the
// comment the verification returns.
std::string trusted_comment_of(const fs::path& out) {
    return parse_minisign_signature(read_file(out / "update_info.inf.minisig")).trusted_comment;
}

// The signature in `out` verifies with the tool and the program, and expires `days` days
// after a moment between `before` and now, for `product` (nothing: no product field).
void expect_terms(const fs::path& out, const MinisignToolKey& key, int days,
                  const std::optional<std::string>& product,
                  std::chrono::system_clock::time_point before) {
    // The tool reads the public key from its file, while the program's check below takes the same
    // key as a line of text. A failure here does not stop the checks that follow.
    EXPECT_TRUE(minisign_tool_verifies(key.public_key_file, out / "update_info.inf",
                                       out / "update_info.inf.minisig"));
    const VerifiedSignature verified = verify_manifest_signature(
        (out / "update_info.inf").string(), (out / "update_info.inf.minisig").string(),
        key.public_key_line);
    const std::string comment = verified.trusted_comment;
    EXPECT_EQ(trusted_comment_of(out), comment);
    EXPECT_EQ(trusted_field(comment, "file"), "update_info.inf") << comment;
    // Both sides are optional, so a case without a product passes only if the field is absent: a
    // product field with no text would fail.
    EXPECT_EQ(trusted_field(comment, "product"), product) << comment;
    const auto expires = parse_utc_time(trusted_field(comment, "expires").value_or(""));
    // The lines below dereference `expires`, so the function has to stop here when there is no
    // time to compare.
    ASSERT_TRUE(expires) << comment;
    const auto lasting = std::chrono::days(days);
    // The bound is cut to whole seconds because the signed time may have no fraction. With
    // `before` at 12:00:00.7, an expiry written as 12:00:00 some days later would otherwise look
    // too early.
    EXPECT_GE(*expires, std::chrono::floor<std::chrono::seconds>(before + lasting)) << comment;
    // The clock is read after the script has ended, so an expiry counted from the moment of
    // signing cannot lie beyond this bound.
    EXPECT_LE(*expires, std::chrono::system_clock::now() + lasting) << comment;
    EXPECT_NO_THROW(check_expiry("update_info.inf", comment, std::chrono::system_clock::now()));
    // The moment to judge by is an argument, so the expired case needs no waiting: one hour past
    // the signed time must be refused.
    EXPECT_THROW(check_expiry("update_info.inf", comment, *expires + std::chrono::hours(1)),
                 SignatureError);
}

}  // namespace

TEST(PublishTerms, SignsAnExpiryAndTheProductThatMinisignAndTheProgramAccept) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int days;
        std::optional<std::string> product;
    };
    // The first case passes no option, so its 90 days are the script's default. The last one gives
    // the two options in the other order, with a product name that holds a hyphen, a point, an
    // underscore and a plus.
    const Case cases[] = {
        {"the default expiry, no product", {}, 90, std::nullopt},
        {"an expiry of years and a product", {"--expires", "3650", "--product", "Acme"}, 3650,
         "Acme"},
        {"one day", {"--product", "Acme-2.x_b+c", "--expires", "1"}, 1, "Acme-2.x_b+c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder and key for each case, so a signature left by the case before cannot
        // satisfy the checks.
        const TempDir root;
        fs::create_directory(root / "product");
        write_file(root / "product" / "readme.txt", "readme");
        const MinisignToolKey key = make_minisign_tool_key(root.path());
        std::vector<std::string> args = {"--version", "5", "--out", (root / "out").string(),
                                         "--key", key.secret_key_file.string()};
        // The options go before the product folder, which stays the last argument.
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back((root / "product").string());
        // Read before the script starts, as the lower bound for the expiry.
        const auto before = std::chrono::system_clock::now();

        const ProcessResult published = publish(args, root.path());

        ASSERT_EQ(published.status, 0) << published.err;
        EXPECT_NE(published.out.find("expires "), std::string::npos) << published.out;
        expect_terms(root / "out", key, c.days, c.product, before);
    }
}

TEST(PublishTerms, ResignRenewsTheSignatureAloneAndKeepsTheProduct) {
    const TempDir root;
    fs::create_directory(root / "product");
    write_file(root / "product" / "readme.txt", "readme");
    const MinisignToolKey key = make_minisign_tool_key(root.path());
    const fs::path out = root / "out";
    // One day differs from the 30 and 90 days expected below, so a signature left as it was would
    // fail the expiry check.
    ASSERT_EQ(publish({"--version", "5", "--out", out.string(), "--key", key.secret_key_file.string(),
                       "--expires", "1", "--product", "Acme", (root / "product").string()},
                      root.path())
                  .status,
              0);
    const std::string manifest = read_file(out / "update_info.inf");
    const std::string archive = read_file(out / "update.zip");
    const std::string index = read_file(out / "update.zip.index");
    const std::string first_comment = trusted_comment_of(out);
    struct Step {
        const char* name;
        std::vector<std::string> options;
        int days;
        std::string product;
    };
    // The steps run on the same folder, one after the other. The first names no product and must
    // keep Acme. The second names no expiry and must get the default 90 days, not the 30 of the
    // step before: the product carries over, the expiry does not.
    const Step steps[] = {
        {"a fresh expiry, the product kept", {"--expires", "30"}, 30, "Acme"},
        {"the default expiry, another product", {"--product", "Other"}, 90, "Other"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Neither a version nor a product folder is given: the published folder and the key are
        // enough to sign again.
        std::vector<std::string> args = {"--resign", out.string(), "--key",
                                         key.secret_key_file.string()};
        args.insert(args.end(), step.options.begin(), step.options.end());
        const auto before = std::chrono::system_clock::now();

        const ProcessResult resigned = publish(args, root.path());

        ASSERT_EQ(resigned.status, 0) << resigned.err;
        EXPECT_NE(resigned.out.find("Re-signed"), std::string::npos) << resigned.out;
        expect_terms(out, key, step.days, step.product, before);
        EXPECT_EQ(read_file(out / "update_info.inf"), manifest) << "not repacked";
        EXPECT_EQ(read_file(out / "update.zip"), archive) << "not repacked";
        EXPECT_EQ(read_file(out / "update.zip.index"), index) << "not rewritten";
        // The exact set of names also shows that no temporary file or copy of the old signature
        // stays behind.
        EXPECT_EQ(names_in(out), (std::set<std::string>{"update.zip", "update.zip.index",
                                                        "update_info.inf",
                                                        "update_info.inf.minisig"}));
    }
    EXPECT_NE(trusted_comment_of(out), first_comment);
}
