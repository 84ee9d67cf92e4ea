#include "config/ConfigDocument.h"

#include "commands/CommandTable.h"
#include "commands/Commands.h"
#include "config/ConfigDataCommands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

using namespace Selvarine::Assistant;

namespace {

// The irregular parts are deliberate: two registry groups with a host group between them, a
// repeated bank_url, two appinfo elements, an empty keyid, an upper-case attribute name, an entry
// with no content and an item nested in an unknown element. Tests below count on each of them, so
// an element added here can change their expected sizes. In a raw string a backslash stands for
// itself, which is why C:\a.dll here is compared with "C:\\a.dll" there.
const char* const sample = R"(<?xml version="1.0" encoding="UTF-8"?>
<checkitems base="https://bank.example/helper/" Version="3">
  <item name="网银控件" name_tr="網銀控件" NAME_EN="Banking control" type="plugin" keyid="">
    <installer md5="abc" sha1="">ctrl.exe</installer>
    <detect dtype="clsid" bit="64">{0000}</detect>
    <uninstaller type="cmd">uninstall.exe /s</uninstaller>
    <detect dtype="file" lang="cn">C:\a.dll</detect>
  </item>
  <config type="registry">
    <entry root="HKLM" name="a">Software\A</entry>
  </config>
  <data name="bank_url">https://first.example/</data>
  <config type="host"><entry>bank.example</entry></config>
  <config type="registry">
    <entry root="HKCU" name="b">Software\B</entry>
    <entry/>
  </config>
  <unknown><item name="not an item"/></unknown>
  <data name="bank_url">https://last.example/</data>
  <data name="client_url">https://client.example/setup.exe</data>
  <item name="驱动" type="key" flag="FT" id="cfca_plugin"/>
  <appinfo imperative="True" version="1.0"><detect dtype="file">self.exe</detect></appinfo>
  <appinfo version="2.0" extra="x"><installer md5="m">new.exe</installer><uninstaller>never</uninstaller></appinfo>
</checkitems>)";

// EXPECT_TRUE is used because the ASSERT macros return without a value and so can't stand in a
// function that returns one. After a failed parse the document is still returned, and the caller's
// own checks then fail too.
ConfigDocument parsed(const char* text) {
    ConfigDocument document;
    EXPECT_TRUE(parse_config_text(text, document));
    return document;
}

ConfigEntryList& entries(ConfigDocument& document) { return find_config_group(document, "registry", false)->entries; }

}  // namespace

TEST(ConfigDocument, GroupsOfOneTypeMergeInDocumentOrder) {
    ConfigDocument document = parsed(sample);
    // Three config elements give two groups, as both registry elements go into one and host is the
    // other.
    ASSERT_EQ(document.groups.size(), 2u);
    ConfigGroup* registry = find_config_group(document, "registry", false);
    ASSERT_NE(registry, nullptr);
    // One entry comes from the first registry element and two from the second. The bare <entry/>
    // counts, with empty text and status 0.
    ASSERT_EQ(registry->entries.size(), 3u);
    EXPECT_EQ(registry->entries[0].text, "Software\\A");
    EXPECT_EQ(registry->entries[1].text, "Software\\B");
    EXPECT_EQ(get_attribute(registry->entries[1].attributes, "root"), "HKCU");
    EXPECT_EQ(registry->entries[2].text, "");
    EXPECT_EQ(registry->entries[2].status, 0);
    EXPECT_EQ(find_config_group(document, "Registry", false), nullptr);  // types compare exactly
    EXPECT_EQ(find_config_group(document, "dns", false), nullptr);
    // With true as the last argument a type that isn't found is added, so the two groups become
    // three. The same lookup with false, just before, returned null and added nothing.
    ASSERT_NE(find_config_group(document, "dns", true), nullptr);
    EXPECT_EQ(document.groups.size(), 3u);
}

TEST(ConfigDocument, ItemsKeepDocumentOrderAndCollectEachKindOfChild) {
    const ConfigDocument document = parsed(sample);
    ASSERT_EQ(document.items.size(), 2u);  // the item inside <unknown> is not one
    const ConfigItem& control = document.items[0];
    EXPECT_EQ(get_attribute(control.attributes, "name"), "网银控件");
    EXPECT_EQ(get_attribute(control.attributes, "name_en"), "Banking control");  // read lower-case
    EXPECT_EQ(get_attribute(control.attributes, "Name_En"), "Banking control");
    EXPECT_FALSE(control.attributes.contains("keyid"));  // empty = absent
    // Five attributes are written on the element, and the empty keyid isn't counted, which leaves
    // four.
    EXPECT_EQ(control.attributes.size(), 4u);
    // An uninstaller stands between the two detect elements in the sample. Children are collected
    // by kind, so both still land in one list in their written order.
    ASSERT_EQ(control.detects.size(), 2u);
    EXPECT_EQ(get_attribute(control.detects[0].attributes, "dtype"), "clsid");
    EXPECT_EQ(get_attribute(control.detects[1].attributes, "lang"), "cn");
    ASSERT_EQ(control.installers.size(), 1u);
    EXPECT_FALSE(control.installers[0].attributes.contains("sha1"));
    ASSERT_EQ(control.uninstallers.size(), 1u);
    EXPECT_EQ(control.uninstallers[0].text, "uninstall.exe /s");
    EXPECT_EQ(get_attribute(document.items[1].attributes, "id"), "cfca_plugin");
}

TEST(ConfigDocument, DataRootAttributesAndAppInfo) {
    const ConfigDocument document = parsed(sample);
    EXPECT_EQ(document.data.get("bank_url"), "https://last.example/");  // the last one wins
    EXPECT_EQ(get_attribute(document.root_attributes, "version"), "3");
    EXPECT_EQ(get_attribute(document.app_info.attributes, "imperative"), "True");
    // The two appinfo elements are merged: the later version 2.0 replaces 1.0, imperative stays
    // from the first, and extra is added by the second. Their children add up the same way, with
    // the detect from the first and the installer from the second.
    EXPECT_EQ(get_attribute(document.app_info.attributes, "version"), "2.0");
    EXPECT_EQ(get_attribute(document.app_info.attributes, "extra"), "x");
    EXPECT_EQ(document.app_info.detects.size(), 1u);
    EXPECT_EQ(document.app_info.installers.size(), 1u);
    // The second appinfo does hold an uninstaller element, but that kind of child is not collected
    // for the application's own entry.
    EXPECT_TRUE(document.app_info.uninstallers.empty());
}

TEST(ConfigDocument, ResolveUrlAgainstBase) {
    ConfigDocument document;
    // The base is set before parsing, as a loader would do it. The root element parsed next has no
    // base of its own, so this one must survive the parse.
    document.root_attributes.set("base", "https://loader.example/dir/");
    ASSERT_TRUE(parse_config_text("<checkitems/>", document));
    struct Case {
        const char* text;
        const char* url;
    };
    // Relative texts are appended to the base, subfolder included. A text with its own scheme is
    // returned unchanged, even with the scheme in capitals, and an empty text gives an empty URL
    // instead of the bare base.
    const Case cases[] = {{"ctrl.exe", "https://loader.example/dir/ctrl.exe"},
                          {"sub/x.exe", "https://loader.example/dir/sub/x.exe"},
                          {"HTTP://other.example/a.exe", "HTTP://other.example/a.exe"},
                          {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(resolve_config_url(document, c.text), c.url) << c.text;
    // A base in the document replaces the loader's.
    ConfigDocument replaced;
    replaced.root_attributes.set("base", "https://loader.example/");
    ASSERT_TRUE(parse_config_text(sample, replaced));
    EXPECT_EQ(resolve_config_url(replaced, "a.exe"), "https://bank.example/helper/a.exe");
}

TEST(ConfigDocument, WhiteSpaceCommentsAndDeclarationAroundTheRootAreFine) {
    ConfigDocument document;
    // The first three bytes are the UTF-8 byte order mark, which must be skipped before the XML
    // declaration.
    EXPECT_TRUE(
        parse_config_text("\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- c --><checkitems/>\n\t <!-- d -->\r\n", document));
}

TEST(ConfigDocument, TextsThatAreNotAConfigurationFail) {
    // Several of these begin with a complete, valid root and fail because of what follows it, so a
    // parser that stops at the closing root tag would wrongly accept them. "<Checkitems/>" shows
    // that the root name is compared with case, unlike attribute names.
    const char* cases[] = {
        "",
        "<checkitems>",
        "<html><body>error page</body></html>",
        "<Checkitems/>",
        "<?xml version=\"1.0\"?><checkitems><item></checkitems>",
        "not xml at all",
        "<checkitems/>trailing text",
        "<checkitems/>\x05\x05\x05\x05\x05",
        "<checkitems/><checkitems/>",
        "<a/><checkitems/>",
    };
    for (const char* text : cases) {
        ConfigDocument document;
        // A value set beforehand shows that a failed parse leaves the document untouched. The size
        // check below also catches attributes that were merged before the error was found.
        document.root_attributes.set("base", "kept/");
        EXPECT_FALSE(parse_config_text(text, document)) << text;
        EXPECT_TRUE(document.items.empty());
        EXPECT_EQ(get_attribute(document.root_attributes, "base"), "kept/");
        EXPECT_EQ(document.root_attributes.size(), 1u);
    }
}

TEST(ConfigDocument, PublishedDocumentServesGetDataAndTheItemLookups) {
    // The command must be registered before run_command can find it by name or by number.
    register_config_data_commands();
    auto document = std::make_shared<ConfigDocument>();
    ASSERT_TRUE(parse_config_text(sample, *document));
    publish_config(document);

    // A host whose answers are all neutral, so that a result seen below can't have come from it.
    struct NoHost : CommandContext {
        std::uint16_t ui_language() override { return 0x409; }
        int show_box(const HostText&, const HostText&, BoxKind, BoxOwner) override { return 0; }
        YesNo ask_yes_no(const HostText&, const HostText&, const HostText&, const HostText&) override {
            return YesNo::no;
        }
        void* owner_window() override { return nullptr; }
        void delay(int) override {}
        ScriptValue call_page_function(const std::u16string&, const std::vector<ScriptValue>&) override { return {}; }
        std::vector<std::u16string> command_line_arguments() override { return {}; }
        void minimise_window() override {}
        // A reference has no neutral value to return, so a command that asks for the settings ends
        // the test run here.
        SettingsStore& settings() override { std::abort(); }
        void write_log(const std::string&) override {}
        std::u16string config_value(const std::u16string&) override { return {}; }
        void quit() override {}
        void restart() override {}
    } host;
    EXPECT_EQ(run_command(host, ScriptValue::from_string(u"get_data"), {ScriptValue::from_string(u"bank_url")}),
              ScriptValue::from_string(u"https://last.example/"));
    // A name that isn't in the data gives an empty string, while an argument that isn't a string,
    // tried next, gives a default ScriptValue. Scripts can tell the two apart.
    EXPECT_EQ(run_command(host, ScriptValue::from_i4(cmd_get_data), {ScriptValue::from_string(u"nothing")}),
              ScriptValue::from_string(u""));
    EXPECT_EQ(run_command(host, ScriptValue::from_string(u"get_data"), {ScriptValue::from_i4(1)}), ScriptValue());
    EXPECT_EQ(get_config_data("client_url"), "https://client.example/setup.exe");

    EXPECT_EQ(config_item_count(), 2u);
    ConfigItem item;
    ASSERT_TRUE(get_config_item(1, &item));
    EXPECT_EQ(get_attribute(item.attributes, "flag"), "FT");
    // Indexes start at 0, so with two items 2 is the first one out of range.
    EXPECT_FALSE(get_config_item(2, &item));

    clear_config();
    EXPECT_EQ(config_item_count(), 0u);
    EXPECT_EQ(get_config_data("bank_url"), "");
}

TEST(ConfigDocument, TextsAndAttributesStayReadableAfterTheirDocumentIsGone) {
    // Read from the parsed text itself: what is copied out must keep it alive
    // (the sanitizers see a read of freed memory otherwise).
    ConfigItem item;
    ConfigEntry registry_entry;
    AttributeMap root;
    ConfigString data;
    {
        auto document = std::make_shared<ConfigDocument>();
        ASSERT_TRUE(parse_config_text(sample, *document));
        publish_config(document);
        // Each of these assignments copies a value out of the document. A pointer or reference
        // kept instead would dangle after the block.
        registry_entry = find_config_group(*document, "registry", false)->entries[1];
        root = document->root_attributes;
        data = *document->data.find("client_url");
        ASSERT_TRUE(get_config_item(0, &item));
        // This drops the published reference, and the closing brace then drops the local one.
        clear_config();
    }
    // The cleared document was the last owner but for these copies.
    EXPECT_EQ(registry_entry.text, "Software\\B");
    EXPECT_EQ(get_attribute(registry_entry.attributes, "root"), "HKCU");
    EXPECT_EQ(get_attribute(root, "base"), "https://bank.example/helper/");
    EXPECT_EQ(data, "https://client.example/setup.exe");
    EXPECT_EQ(get_attribute(item.attributes, "name_en"), "Banking control");
    ASSERT_EQ(item.uninstallers.size(), 1u);
    EXPECT_EQ(item.uninstallers[0].text, "uninstall.exe /s");
    // In the sample this text is followed directly by its closing tag. Equal lengths show that
    // c_str() ends where the value does, at 16 characters, and doesn't run on into the markup.
    EXPECT_EQ(std::strlen(item.uninstallers[0].text.c_str()), item.uninstallers[0].text.size());
}

TEST(ConfigDocument, ValuesSetAfterParsingReplaceTheElementsAndCaseNeverMatters) {
    ConfigDocument document;
    ASSERT_TRUE(parse_config_text(
        R"(<checkitems><item Name="first" name="second" TYPE="plugin" flag="" md5="x"/></checkitems>)", document));
    AttributeMap& attributes = document.items.at(0).attributes;
    struct Case {
        const char* name;
        const char* value;
    };
    // Of two names differing in case only, the later one counts; empty is absent.
    for (const Case& c : {Case{"name", "second"}, Case{"NAME", "second"}, Case{"type", "plugin"}, Case{"flag", ""},
                          Case{"missing", ""}})
        EXPECT_EQ(attributes.get(c.name), c.value) << c.name;
    EXPECT_EQ(attributes.size(), 3u);

    attributes.set("Md5", "");      // hides the element's own
    attributes.set("FLAG", "set");  // fills an empty one
    attributes.set("type", "key");  // replaces
    attributes.set("extra", "");    // nothing to hide: nothing stored
    for (const Case& c :
         {Case{"md5", ""}, Case{"flag", "set"}, Case{"Type", "key"}, Case{"name", "second"}, Case{"extra", ""}})
        EXPECT_EQ(attributes.get(c.name), c.value) << c.name;
    EXPECT_FALSE(attributes.contains("md5"));
    EXPECT_EQ(attributes.size(), 3u);

    // Merging into a map of its own: later values replace earlier ones, empty ones remove.
    AttributeMap merged;
    merged.set("md5", "kept unless replaced");
    merged.set("name", "replaced");
    merged.merge(attributes);
    for (const Case& c : {Case{"md5", ""}, Case{"name", "second"}, Case{"flag", "set"}, Case{"type", "key"}})
        EXPECT_EQ(merged.get(c.name), c.value) << c.name;
    EXPECT_EQ(merged.size(), 3u);

    // Texts set by the program are its own.
    ConfigEntry entry;
    std::string text = "C:\\own.dll";
    entry.text = text;
    text.assign("changed");
    EXPECT_EQ(entry.text, "C:\\own.dll");
    EXPECT_EQ(entry.text + "|", "C:\\own.dll|");
    EXPECT_TRUE(ConfigString().empty());
    EXPECT_STREQ(ConfigString().c_str(), "");
}

TEST(ConfigDocument, ItemListsBehaveAsVectorsOfTheirOwn) {
    ConfigDocument document = parsed(sample);
    ConfigItem& control = document.items.at(0);
    // Taken before any change, this copy must keep showing the parsed state to the end of the
    // test.
    const ConfigItem copy_before = control;

    // Changed in place, the document's item changes alone.
    control.detects[0].status = 5;
    for (ConfigEntry& entry : control.installers) entry.status = 6;
    EXPECT_EQ(copy_before.detects[0].status, 0);
    EXPECT_EQ(copy_before.installers[0].status, 0);
    EXPECT_EQ(control.detects[1].status, 0);

    // Each way of changing a copy leaves the document's item as it was.
    ConfigItem copy = control;
    // Different addresses show that the two lists no longer share their elements once they are
    // accessed for writing.
    EXPECT_NE(&copy.detects[0], &control.detects[0]);
    copy.detects[0].status = 7;
    copy.detects[0].attributes.set("dtype", "file");
    copy.installers.push_back(ConfigEntry{});
    copy.uninstallers.pop_back();
    // The new entry goes between the two existing ones, so the file entry moves from index 1 to 2.
    copy.detects.insert(copy.detects.begin() + 1, ConfigEntry{0, "middle", {}});

    ASSERT_EQ(control.detects.size(), 2u);
    // The 5 and 6 were set before the copy was made, so they must still be here, while the copy
    // has gone on to 7.
    EXPECT_EQ(control.detects[0].status, 5);
    EXPECT_EQ(get_attribute(control.detects[0].attributes, "dtype"), "clsid");
    EXPECT_EQ(control.installers.size(), 1u);
    EXPECT_EQ(control.installers[0].status, 6);
    EXPECT_EQ(control.uninstallers.size(), 1u);
    ASSERT_EQ(copy.detects.size(), 3u);
    EXPECT_EQ(copy.detects[0].status, 7);
    EXPECT_EQ(get_attribute(copy.detects[0].attributes, "dtype"), "file");
    EXPECT_EQ(copy.detects[1].text, "middle");
    EXPECT_EQ(copy.detects[2].text, "C:\\a.dll");
    EXPECT_EQ(copy.installers.size(), 2u);
    EXPECT_TRUE(copy.uninstallers.empty());

    // The document's own list grows as a vector would, its entries kept.
    control.detects.push_back(ConfigEntry{0, "added", {}});
    ASSERT_EQ(control.detects.size(), 3u);
    EXPECT_EQ(control.detects[0].status, 5);
    EXPECT_EQ(control.detects[1].text, "C:\\a.dll");
    EXPECT_EQ(control.detects[2].text, "added");
    EXPECT_EQ(document.items.at(0).uninstallers[0].text, "uninstall.exe /s");
    EXPECT_TRUE(document.items.at(1).detects.empty());
    // Neither the insertion into the other copy nor the push_back on the document's item has
    // reached this list.
    EXPECT_EQ(copy_before.detects.to_vector().size(), 2u);
}

TEST(ConfigDocument, EntriesTakenOutOfTheDocumentInAnyWayOutliveIt) {
    // The document's entries share one hold on the parsed text; whatever
    // leaves the document holds its own (the sanitizers see a read of freed
    // memory otherwise). Each way makes the entry taken in place, so that it
    // is the only copy or move made.
    using Taken = std::optional<ConfigEntry>;
    struct Case {
        const char* how;
        void (*take)(ConfigDocument& document, Taken& taken);
    };
    const Case cases[] = {
        {"copied", [](ConfigDocument& d, Taken& t) { t.emplace(entries(d)[1]); }},
        {"moved", [](ConfigDocument& d, Taken& t) { t.emplace(std::move(entries(d)[1])); }},
        {"moved from an item's list",
         [](ConfigDocument& d, Taken& t) {
             ConfigEntry& detect = d.items.at(0).detects[1];
             detect.text = "Software\\B";
             detect.attributes.set("root", "HKCU");
             detect.attributes.set("lang", "");
             t.emplace(std::move(detect));
         }},
        {"with its list moved out",
         [](ConfigDocument& d, Taken& t) {
             const ConfigEntryList list = std::move(entries(d));
             d = ConfigDocument();
             t.emplace(list[1]);
         }},
        {"after its list grew",
         [](ConfigDocument& d, Taken& t) {
             entries(d).push_back(ConfigEntry{});
             t.emplace(entries(d)[1]);
         }},
        {"assigned", [](ConfigDocument& d, Taken& t) { t.emplace() = entries(d)[1]; }},
        {"move-assigned", [](ConfigDocument& d, Taken& t) { t.emplace() = std::move(entries(d)[1]); }},
        // Its text and its attributes each hold the document on their own.
        {"its text assigned",
         [](ConfigDocument& d, Taken& t) {
             ConfigEntry& taken = t.emplace();
             taken.text = entries(d)[1].text;
             taken.attributes.set("root", "HKCU");
             taken.attributes.set("name", "b");
         }},
        {"its attributes assigned",
         [](ConfigDocument& d, Taken& t) {
             ConfigEntry& taken = t.emplace();
             taken.text = "Software\\B";
             taken.attributes = entries(d)[1].attributes;
         }},
    };
    for (const Case& c : cases) {
        Taken taken;
        {
            ConfigDocument document = parsed(sample);
            c.take(document, taken);
        }
        ASSERT_TRUE(taken) << c.how;
        EXPECT_EQ(taken->text, "Software\\B") << c.how;
        EXPECT_EQ(std::strlen(taken->text.c_str()), taken->text.size()) << c.how;
        EXPECT_EQ(get_attribute(taken->attributes, "root"), "HKCU") << c.how;
        EXPECT_EQ(taken->attributes.size(), 2u) << c.how;
    }
}

TEST(ConfigDocument, AGroupWithEntriesBeforeTheParseKeepsThemFirst) {
    ConfigDocument document;
    find_config_group(document, "registry", true)->entries.push_back(ConfigEntry{3, "earlier", {}});
    find_config_group(document, "host", true);
    ASSERT_TRUE(parse_config_text(sample, document));
    ASSERT_EQ(document.groups.size(), 2u);
    const ConfigEntryList& registry = document.groups[0].entries;
    ASSERT_EQ(registry.size(), 4u);
    EXPECT_EQ(registry[0].status, 3);
    EXPECT_EQ(registry[0].text, "earlier");
    EXPECT_EQ(registry[1].text, "Software\\A");
    EXPECT_EQ(get_attribute(registry[2].attributes, "root"), "HKCU");
    ASSERT_EQ(document.groups[1].entries.size(), 1u);
    EXPECT_EQ(document.groups[1].entries[0].text, "bank.example");
    // Its entries outlive the document like the others.
    const ConfigEntry kept = registry[2];
    document = ConfigDocument();
    EXPECT_EQ(kept.text, "Software\\B");
}
