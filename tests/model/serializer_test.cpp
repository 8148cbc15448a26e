/*
 * Tests for reading and writing report templates: fixture files loaded and saved again, compressed
 * containers, ancestor reports, older files, and collected errors on malformed or hostile input,
 * plus memo text decoding and the binary property stream. Dump and DumpReport turn a whole report
 * into text listing every published property, so two reports compare as equal strings. ZeroBomb
 * writes a compressed container by hand, so the decompression size bound is tested without holding
 * the inflated data. The Templates fixture applies the regional settings and afterwards restores
 * the decimal separator they may change.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/format_settings.h"
#include "base/strings.h"
#include "model/bands.h"
#include "model/prop_stream.h"
#include "model/report.h"
#include "model/views.h"
#include "model/xml_serializer.h"

namespace lapora {
namespace {

// Files under tests/model/data of the source tree named by LAPORA_SOURCE_DIR.
std::string DataPath(const std::string& name) {
  return std::string(LAPORA_SOURCE_DIR) + "/tests/model/data/" + name;
}

// Reads the whole file in binary; a file that cannot be opened yields an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

// Every published property of an object, sub-objects and collections included.
void Dump(const TPersistent* obj, const std::string& prefix, std::string& out) {
  for (const PropInfo& p : obj->ClassType().Props) {
    if (p.Kind == PropKind::Object || p.Kind == PropKind::Collection) {
      const TPersistent* sub = p.GetObj(obj);
      // An unset sub-object contributes no lines.
      if (!sub) continue;
      if (p.Name == "DisplayFormat" || p.Name == "Highlight") continue;  // created on demand
      Dump(sub, prefix + std::string(p.Name) + ".", out);
      if (auto* c = As<TfrxCollection>(sub))
        for (int i = 0; i < c->Count(); ++i)
          Dump(c->Items(i), prefix + std::string(p.Name) + "[" + std::to_string(i) + "].", out);
      continue;
    }
    out += prefix + std::string(p.Name) + "=" + GetPropText(obj, p) + "\n";
  }
  // Picture bytes and kept PropData are not published properties, so they are added as hex to make
  // any byte change show in the comparison.
  if (auto* pic = As<TfrxPictureData>(obj))
    out += prefix + "graphic=" + pic->GraphicClass + ":" + BytesToHex(pic->Data) + "\n";
  if (!obj->KeptPropData.empty()) out += prefix + "kept=" + BytesToHex(obj->KeptPropData) + "\n";
  if (auto* m = As<TfrxCustomMemoView>(obj)) {
    out += prefix + "text=" + Utf16ToUtf8(m->Text()) + "\n";
    Dump(m->Formats(), prefix + "Formats.", out);
    // Items get the flat prefixes "F." and "H." without an index; their order is still fixed by
    // the order in which lines are appended.
    for (int i = 0; i < m->Formats()->Count(); ++i) Dump(m->Formats()->Items(i), prefix + "F.", out);
    for (int i = 0; i < m->Highlights()->Count(); ++i) Dump(m->Highlights()->Items(i), prefix + "H.", out);
  }
}

// Each object's block starts with its class and parent name, so an object read into another parent
// changes the text even when its properties match.
std::string DumpReport(const TfrxReport& r) {
  std::string out;
  Dump(&r, "", out);
  for (TfrxComponent* c : r.AllObjects()) {
    out += "-- " + std::string(c->ClassName()) + " parent=" + (c->Parent() ? c->Parent()->Name() : "") + "\n";
    Dump(c, "", out);
  }
  return out;
}

// A container of `size` zero bytes, compressed in slices so that the test
// never holds the inflated data.
std::string ZeroBomb(std::size_t size) {
  const std::string slice(1 << 20, '\0');
  std::string out = {'\x1F', '\x8B', '\x08', '\x08', 0, 0, 0, 0, 0, 0, '1', '.', 'f', 'r', '3', 0};
  z_stream z{};
  // Level 1, raw deflate (negative window bits: no zlib wrapper) with the run-length strategy, so
  // megabytes of zeros shrink to very little.
  deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_RLE);
  uLong adler = adler32(0L, Z_NULL, 0), crc = crc32(0L, Z_NULL, 0);
  char buf[1 << 16];
  // Feeds the same 1 MiB slice of zeros until size bytes are in; only the last slice finishes the
  // stream. The inner loop drains output until deflate leaves part of the buffer free.
  for (std::size_t done = 0; done < size;) {
    const std::size_t n = std::min(slice.size(), size - done);
    done += n;
    // Both checksums cover the uncompressed bytes, updated one slice at a time.
    adler = adler32_z(adler, reinterpret_cast<const Bytef*>(slice.data()), n);
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(slice.data()), n);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(slice.data()));
    z.avail_in = static_cast<uInt>(n);
    const int flush = done == size ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  // Big-endian into bytes 4 to 7: i = 3 puts the top byte at index 4.
  for (int i = 3; i >= 0; --i) out[4 + 3 - i] = static_cast<char>((adler >> (8 * i)) & 0xFF);
  // CRC-32 and then the size, each little-endian; only the low 32 bits of size fit in those four
  // bytes.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
  return out;
}

// ApplyRegionalSettings may change the shared decimal separator, so SetUp saves it and TearDown
// restores it for later tests.
class Templates : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = Fmt().DecimalSeparator;
    ApplyRegionalSettings();
  }
  void TearDown() override { Fmt().DecimalSeparator = saved_; }
  // Silent mode collects errors for Errors() instead of raising them. A failed ASSERT returns only
  // from Load, and the calling test goes on.
  static void Load(TfrxReport& r, const std::string& file) {
    r.EngineOptions()->NewSilentMode = TfrxSilentMode::simSilent;
    ASSERT_TRUE(r.LoadFromFile(DataPath(file)));
  }
  char saved_ = '.';
};

// Each fixture is loaded, saved and loaded again with no errors and an identical dump; a second
// save must repeat the first save's bytes.
TEST_F(Templates, FixturesLoadCleanAndRoundTrip) {
  for (const char* file : {"invoice.fr3", "master_detail.fr3", "pictures.fr3", "invoice_compressed.fr3",
                           "inherited.fr3", "old_version.fr3"}) {
    TfrxReport r;
    Load(r, file);
    EXPECT_TRUE(r.Errors().empty()) << file << ": " << (r.Errors().empty() ? "" : r.Errors()[0]);
    const std::string before = DumpReport(r);
    std::ostringstream saved;
    r.SaveToStream(saved);
    TfrxReport again;
    again.EngineOptions()->NewSilentMode = TfrxSilentMode::simSilent;
    again.SetFileName(DataPath(file));  // ancestors are found next to it
    again.LoadFromString(saved.str());
    EXPECT_TRUE(again.Errors().empty()) << file;
    EXPECT_EQ(DumpReport(again), before) << file;
    // Saving again gives the same bytes.
    std::ostringstream twice;
    again.SaveToStream(twice);
    EXPECT_EQ(twice.str(), saved.str()) << file;
  }
}

TEST_F(Templates, InvoiceContent) {
  TfrxReport r;
  Load(r, "invoice.fr3");
  auto* m1 = As<TfrxMemoView>(r.FindObject("Memo1"));
  ASSERT_NE(m1, nullptr);
  EXPECT_EQ(m1->HAlign, TfrxHAlign::haCenter);
  // The bold style is not set on the memo itself; it comes from the style the template applies.
  EXPECT_EQ(m1->Font()->Style(), fsBold);  // from the style
  EXPECT_EQ(m1->Frame()->Typ, 15);
  EXPECT_DOUBLE_EQ(m1->Top(), 3.77953);
  auto* m7 = As<TfrxMemoView>(r.FindObject("Memo7"));
  EXPECT_EQ(Utf16ToUtf8(m7->Text()).substr(0, 8), "Jumlah: ");
  EXPECT_NE(Utf16ToUtf8(m7->Text()).find("— ñ €"), std::string::npos);
  EXPECT_EQ(m7->Frame()->LeftLine()->Width, 2);
  EXPECT_EQ(m7->Frame()->TopLine()->Width, 3);
  auto* m5 = As<TfrxMemoView>(r.FindObject("Memo5"));
  EXPECT_EQ(m5->DisplayFormat()->Kind, TfrxFormatKind::fkNumeric);
  EXPECT_EQ(m5->Highlight()->Condition, "Value < 0");
  EXPECT_EQ(m5->Highlight()->Font()->Color(), clRed);
  EXPECT_EQ(m5->OnBeforePrint, "Memo5OnBeforePrint");
  auto* m6 = As<TfrxMemoView>(r.FindObject("Memo6"));
  EXPECT_EQ(m6->Font()->Color(), 128u);
  EXPECT_EQ(m6->Color(), clNone);  // ApplyFill off
  // Variable values are expression texts, so a string constant keeps its quotes.
  EXPECT_EQ(r.Variables()->Get("Company").ToString(), "'PT Maju Jaya'");
  EXPECT_EQ(r.Variables()->Count(), 4);
  EXPECT_EQ(r.DataSets()->Items(0)->DataSetName(), "Invoice");
  EXPECT_EQ(r.ScriptText.size(), 7u);
  EXPECT_EQ(As<TfrxGroupHeader>(r.FindObject("GroupHeader1"))->Condition, "Invoice.\"Customer\"");
  EXPECT_DOUBLE_EQ(r.ReportOptions()->CreateDate, 45476.4634346412);
  auto* page = As<TfrxReportPage>(r.FindObject("Page1"));
  EXPECT_EQ(page->LeftMargin, 10);
  // Defaults are not written.
  std::ostringstream s;
  r.SaveToStream(s);
  EXPECT_EQ(s.str().find("GapX"), std::string::npos);
  EXPECT_EQ(s.str().find("ExpressionDelimiters"), std::string::npos);
  EXPECT_NE(s.str().find("Width=\"718,1107\""), std::string::npos);
  // Variables are written one per line with CR LF and indentation; the item " Const", with its
  // leading blank, comes first.
  EXPECT_NE(s.str().find("<Variables>\r\n    <item Name=\" Const\" Value=\"\"/>"), std::string::npos);
}

// References between objects resolve after the whole file is read, so Child1, which is defined
// later, is still found.
TEST_F(Templates, MasterDetailReferencesAndFills) {
  TfrxReport r;
  Load(r, "master_detail.fr3");
  auto* md = As<TfrxMasterData>(r.FindObject("MasterData1"));
  EXPECT_EQ(md->Child(), r.FindObject("Child1"));  // defined later in the file
  EXPECT_EQ(As<TfrxMemoView>(r.FindObject("Memo2"))->FlowTo(), r.FindObject("Memo3"));
  EXPECT_EQ(As<TfrxSubreport>(r.FindObject("Subreport1"))->Page(), r.FindObject("Page2"));
  // When no dataset of that name exists, the band's DataSet stays null while DataSetName keeps the
  // text, with no error.
  EXPECT_EQ(md->DataSet(), nullptr);  // no such data set here: silently empty
  EXPECT_EQ(md->DataSetName(), "Orders");
  auto* d = As<TfrxDetailData>(r.FindObject("DetailData1"));
  EXPECT_EQ(d->FillType(), TfrxFillType::ftGlass);
  EXPECT_DOUBLE_EQ(static_cast<TfrxGlassFill*>(d->Fill())->Blend, 0.3);
  auto* m3 = As<TfrxMemoView>(r.FindObject("Memo3"));
  EXPECT_EQ(m3->GapX, 4);
  EXPECT_EQ(m3->ExpressionDelimiters, "<%,%>");
  EXPECT_EQ(m3->Hyperlink()->Value, "http://example.com/");
  auto* p1 = As<TfrxReportPage>(r.FindObject("Page1"));
  EXPECT_EQ(p1->Width(), 1123);
  EXPECT_EQ(p1->Height(), 794);
}

// Siblings of one class with different fill kinds and attribute orders: each
// dotted name applies to the sub-object the element itself has.
TEST_F(Templates, SiblingsWithDifferentSubObjects) {
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>"
      "<TfrxReport><TfrxReportPage Name=\"P\">"
      "<TfrxMemoView Name=\"A\" FillType=\"ftBrush\" Fill.BackColor=\"255\" Font.Name=\"Tahoma\"/>"
      "<TfrxMemoView Name=\"B\" FillType=\"ftGradient\" Fill.StartColor=\"65280\" Fill.BackColor=\"1\"/>"
      "<TfrxMemoView Name=\"C\" Fill.BackColor=\"16711680\" FillType=\"ftGlass\" Fill.Blend=\"0,25\" "
      "Font.Name=\"Courier New\"/>"
      "<TfrxMemoView Name=\"D\" Font.Name=\"Verdana\" FillType=\"ftBrush\" Fill.BackColor=\"7\"/>"
      "</TfrxReportPage></TfrxReport>";
  TfrxReport r;
  r.EngineOptions()->NewSilentMode = TfrxSilentMode::simSilent;
  r.LoadFromString(doc);
  EXPECT_TRUE(r.Errors().empty());
  auto memo = [&](const char* n) { return As<TfrxMemoView>(r.FindObject(n)); };
  ASSERT_TRUE(memo("A") && memo("B") && memo("C") && memo("D"));
  EXPECT_EQ(static_cast<TfrxBrushFill*>(memo("A")->Fill())->BackColor, 255);
  EXPECT_EQ(memo("A")->Font()->Name(), "Tahoma");
  ASSERT_EQ(memo("B")->FillType(), TfrxFillType::ftGradient);
  EXPECT_EQ(static_cast<TfrxGradientFill*>(memo("B")->Fill())->StartColor, 65280);
  ASSERT_EQ(memo("C")->FillType(), TfrxFillType::ftGlass);
  EXPECT_DOUBLE_EQ(static_cast<TfrxGlassFill*>(memo("C")->Fill())->Blend, 0.25);
  EXPECT_EQ(memo("C")->Font()->Name(), "Courier New");
  EXPECT_EQ(static_cast<TfrxBrushFill*>(memo("D")->Fill())->BackColor, 7);
  EXPECT_EQ(memo("D")->Font()->Name(), "Verdana");
}

// With AutoSize the view takes the image's 7 by 5 size; GetPictureSize reads the size straight
// from the stored data.
TEST_F(Templates, PicturesKeptByteForByte) {
  TfrxReport r;
  Load(r, "pictures.fr3");
  auto* p1 = As<TfrxPictureView>(r.FindObject("Picture1"));
  EXPECT_EQ(p1->Picture()->GraphicClass, "TPngImage");
  EXPECT_EQ(p1->Width(), 7);  // AutoSize
  EXPECT_EQ(p1->Height(), 5);
  int w = 0, h = 0;
  EXPECT_TRUE(GetPictureSize(*As<TfrxPictureView>(r.FindObject("Picture2"))->Picture(), w, h));
  EXPECT_EQ(w, 2);
  EXPECT_TRUE(GetPictureSize(*As<TfrxPictureView>(r.FindObject("Picture3"))->Picture(), w, h));
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, 3);
  const std::string original = ReadFile(DataPath("pictures.fr3"));
  std::ostringstream s;
  r.SaveToStream(s);
  // Every PropData block comes back unchanged (pictures and the designer position entries).
  for (std::size_t pos = original.find("PropData=\""); pos != std::string::npos;
       pos = original.find("PropData=\"", pos + 1)) {
    std::size_t end = original.find('"', pos + 10);
    EXPECT_NE(s.str().find(original.substr(pos, end - pos + 1)), std::string::npos);
  }
}

TEST_F(Templates, CompressedContainer) {
  TfrxReport plain, packed;
  Load(plain, "invoice.fr3");
  Load(packed, "invoice_compressed.fr3");
  // A compressed file must load into exactly the same report as its plain copy.
  EXPECT_EQ(DumpReport(packed), DumpReport(plain));
  // Saving with Compressed on writes the container the reader expects.
  plain.ReportOptions()->Compressed = true;
  std::ostringstream s;
  plain.SaveToStream(s);
  const std::string gz = s.str();
  ASSERT_GT(gz.size(), 20u);
  // The saved container must start with the same four bytes as the fixture, and carry the name
  // "1.fr3" with its NUL at offset 10.
  EXPECT_EQ(gz.substr(0, 4), std::string("\x1F\x8B\x08\x08", 4));
  EXPECT_EQ(gz.substr(10, 6), std::string("1.fr3\0", 6));
  TfrxReport back;
  back.EngineOptions()->NewSilentMode = TfrxSilentMode::simSilent;
  back.LoadFromString(gz);
  EXPECT_TRUE(back.Errors().empty());
  EXPECT_TRUE(back.ReportOptions()->Compressed);
  // Broken containers: truncated data, a real time stamp from another writer, a bomb.
  std::string bad[] = {gz.substr(0, gz.size() / 2), gz};
  // Flipping a bit in byte 4 breaks the Adler-32 kept in the time stamp slot, as ZeroBomb shows.
  bad[1][4] ^= 1;
  for (const std::string& b : bad) {
    TfrxReport x;
    // simReThrow raises the collected errors as one exception whose text is the fixed heading
    // followed by the error lines.
    x.EngineOptions()->NewSilentMode = TfrxSilentMode::simReThrow;
    try {
      x.LoadFromString(b);
      FAIL();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "The following error(s) have occured:\r\nStream decompress error");
    }
  }
  std::string zeros(1 << 20, '\0');
  // 1 MiB of zeros exceeds a bound of 1000 bytes; the default bound at the end of the test lets it
  // through.
  EXPECT_THROW(DecompressTemplate(CompressTemplate(zeros), 1000), Exception);
  {
    // A bomb: a few hundred kilobytes that would inflate beyond the bound.
    TfrxReport x;
    x.EngineOptions()->NewSilentMode = TfrxSilentMode::simReThrow;
    try {
      // Exceeds kMaxTemplateSize by 1 MiB and must fail while inflating.
      x.LoadFromString(ZeroBomb(kMaxTemplateSize + (1 << 20)));
      FAIL();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "The following error(s) have occured:\r\nStream decompress error");
    }
  }
  EXPECT_EQ(DecompressTemplate(CompressTemplate(zeros)).size(), zeros.size());
}

// Objects from the ancestor carry IsAncestor; the child file's own values override theirs, and the
// variables of both merge into three.
TEST_F(Templates, AncestorReport) {
  TfrxReport r;
  Load(r, "inherited.fr3");
  ASSERT_NE(r.Ancestor(), nullptr);
  auto* logo = As<TfrxMemoView>(r.FindObject("Logo"));
  ASSERT_NE(logo, nullptr);
  EXPECT_TRUE(logo->IsAncestor);
  EXPECT_EQ(Utf16ToUtf8(logo->Text()), "Child header");
  EXPECT_NE(r.FindObject("Memo9"), nullptr);
  EXPECT_FALSE(r.FindObject("Memo9")->IsAncestor);
  EXPECT_EQ(r.Variables()->Get("Title").ToString(), "'Child'");
  EXPECT_EQ(r.Variables()->Count(), 3);
  std::ostringstream s;
  r.SaveToStream(s);
  // An ancestor object is saved as an "inherited" element holding only what the child changes.
  EXPECT_NE(s.str().find("<inherited Name=\"Logo\" Text=\"Child header\"/>"), std::string::npos);
  EXPECT_NE(s.str().find("<TfrxMemoView Name=\"Memo9\""), std::string::npos);
}

TEST_F(Templates, OlderFilesLoad) {
  TfrxReport r;
  Load(r, "old_version.fr3");
  auto* m1 = As<TfrxMemoView>(r.FindObject("Memo1"));
  ASSERT_NE(m1, nullptr);
  // The old file's memo sits straight on the page with no band between them.
  EXPECT_EQ(m1->Parent(), r.FindObject("Page1"));  // straight on the page
  // Bytes that are not valid UTF-8 become U+FFFD (EF BF BD), both in texts and in the description.
  EXPECT_EQ(Utf16ToUtf8(m1->Text()), "Na\xEF\xBF\xBDve caf\xEF\xBF\xBD [Customer]");
  EXPECT_EQ(m1->Hyperlink()->Kind, TfrxHyperlinkKind::hkPageNumber);
  EXPECT_DOUBLE_EQ(m1->Left(), 37.7953);
  EXPECT_EQ(r.Variables()->Get("Customer").ToString(), "'Toko Sinar'");
  EXPECT_EQ(r.DataSets()->Count(), 1);
  EXPECT_EQ(r.DataSets()->Items(0)->DataSetName(), "Old");
  EXPECT_EQ(r.ReportOptions()->Description[0], "Caf\xEF\xBF\xBD report");
  EXPECT_EQ(r.Version, "5.2");
}

// Every problem in the document is collected while loading continues, and only afterwards is
// everything raised as one exception.
TEST_F(Templates, UntrustedContentCollectsErrors) {
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>"
      "<TfrxReport EngineOptions.NewSilentMode=\"simMessageBoxes\" EngineOptions.UseFileCache=\"True\" "
      "EngineOptions.DoublePass=\"True\" Foo=\"1\" Name=\"Ignored\">"
      "<TfrxReportPage Name=\"Page1\">"
      "<TfrxMasterData Name=\"M\" Left=\"10.5\" Top=\"10,5\" Width=\"1.234,5\" RowCount=\"x\">"
      "<TfrxMemoView Name=\"A\" HAlign=\"2\" VAlign=\"vaSideways\" Font.Nope.Name=\"x\" "
      "Hyperlink.Kind=\"hkAnchor\" "
      "DataSet.Name=\"z\" Text=\"&#200;\" PropData=\"0G\"/>"
      "<TfrxButtonControl Name=\"B\"><TfrxMemoView Name=\"Inner\"/></TfrxButtonControl>"
      "<TfrxMemoView Name=\"A2\" Text=\"\xFF\"/><TfrxMemoView Name=\"1bad\"/><TfrxCheckBoxView Name=\"C\"/>"
      "</TfrxMasterData></TfrxReportPage></TfrxReport>";
  TfrxReport r;
  r.EngineOptions()->NewSilentMode = TfrxSilentMode::simReThrow;
  r.EngineOptions()->UseFileCache = false;
  try {
    r.LoadFromString(doc);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message().rfind("The following error(s) have occured:\r\n", 0), 0u);
    EXPECT_NE(e.Message().find("Cannot find class TfrxButtonControl"), std::string::npos);
  }
  const auto& errors = r.Errors();
  // The expected error list is in sorted order.
  EXPECT_TRUE(std::is_sorted(errors.begin(), errors.end()));
  auto has = [&](const std::string& m) { return std::find(errors.begin(), errors.end(), m) != errors.end(); };
  EXPECT_TRUE(has("Cannot find class TfrxButtonControl"));
  EXPECT_TRUE(has("Cannot find class TfrxCheckBoxView"));
  EXPECT_TRUE(has("'1.234,5' is not a valid floating point value"));
  EXPECT_TRUE(has("'x' is not a valid integer value"));
  EXPECT_TRUE(has("'vaSideways' is not a valid value of VAlign"));
  EXPECT_TRUE(has("Invalid binary data in PropData"));
  EXPECT_TRUE(has("'1bad' is not a valid component name"));
  // What converts is kept; the template cannot change the run-time error mode.
  EXPECT_EQ(r.EngineOptions()->NewSilentMode, TfrxSilentMode::simReThrow);
  EXPECT_FALSE(r.EngineOptions()->UseFileCache);
  EXPECT_TRUE(r.EngineOptions()->DoublePass);
  auto* m = As<TfrxMasterData>(r.FindObject("M"));
  // Both "10.5" and "10,5" read as 10.5, while "1.234,5" is rejected.
  EXPECT_DOUBLE_EQ(m->Left(), 10.5);
  EXPECT_DOUBLE_EQ(m->Top(), 10.5);
  auto* a = As<TfrxMemoView>(r.FindObject("A"));
  // A numeric HAlign is taken as the enum's ordinal, 2 giving haCenter; the invalid VAlign leaves
  // the default vaTop.
  EXPECT_EQ(a->HAlign, TfrxHAlign::haCenter);
  EXPECT_EQ(a->VAlign, TfrxVAlign::vaTop);
  EXPECT_EQ(a->Hyperlink()->Kind, TfrxHyperlinkKind::hkAnchor);
  // "&#200;" becomes U+00C8 as UTF-8, and the lone byte FF becomes U+FFFD.
  EXPECT_EQ(Utf16ToUtf8(a->Text()), "\xC3\x88");
  EXPECT_EQ(Utf16ToUtf8(As<TfrxMemoView>(r.FindObject("A2"))->Text()), "\xEF\xBF\xBD");
  EXPECT_EQ(r.FindObject("Inner"), nullptr);  // the unknown class's subtree is skipped
  // The Name attribute on the report element is not applied.
  EXPECT_EQ(r.Name(), "");
}

// Names as templates give them: a second element with a name already read
// (in any case) reads into the first object when the classes agree and is a
// duplicate otherwise; escaped and non-ASCII names are taken as written.
TEST_F(Templates, ObjectNames) {
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport><TfrxReportPage Name=\"Page1\">"
      "<TfrxMasterData Name=\"M\">"
      "<TfrxMemoView Name=\"A\" Text=\"one\"/>"
      "<TfrxMemoView Name=\"a\" Left=\"5\"/>"
      "<TfrxLineView Name=\"A\" Left=\"7\"/>"
      "<TfrxMemoView Name=\"B&#67;\" Text=\"bc\"/>"
      "<TfrxMemoView Name=\"\xC3\x9C\x62\" Text=\"u\"/>"
      "<TfrxMemoView Name=\"M\"/>"
      "</TfrxMasterData></TfrxReportPage></TfrxReport>";
  TfrxReport r;
  r.EngineOptions()->NewSilentMode = TfrxSilentMode::simSilent;
  r.LoadFromString(doc);
  // Only one "Duplicate name" line is expected in total.
  EXPECT_EQ(r.Errors(), std::vector<std::string>({"Duplicate name"}));
  auto* band = As<TfrxMasterData>(r.FindObject("M"));
  ASSERT_NE(band, nullptr);
  // Five children remain: A with a's Left merged in, the nameless line, BC, the non-ASCII name and
  // a nameless memo.
  ASSERT_EQ(band->Objects().size(), 5u);
  auto* a = As<TfrxMemoView>(r.FindObject("A"));
  ASSERT_EQ(a, band->Objects()[0]);
  EXPECT_EQ(a->Name(), "A");
  EXPECT_EQ(Utf16ToUtf8(a->Text()), "one");
  EXPECT_DOUBLE_EQ(a->Left(), 5);
  auto* line = As<TfrxLineView>(band->Objects()[1]);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->Name(), "");
  EXPECT_DOUBLE_EQ(line->Left(), 7);
  // "B&#67;" is read as "BC"; FindObject matches it case-insensitively as "bc".
  EXPECT_EQ(Utf16ToUtf8(As<TfrxMemoView>(r.FindObject("bc"))->Text()), "bc");
  EXPECT_EQ(Utf16ToUtf8(As<TfrxMemoView>(r.FindObject("\xC3\x9C\x62"))->Text()), "u");
  EXPECT_EQ(band->Objects()[4]->Name(), "");  // the band's own name
  // Saved and read again, the names and texts come back alike.
  TfrxReport back;
  back.EngineOptions()->NewSilentMode = TfrxSilentMode::simSilent;
  std::ostringstream saved;
  r.SaveToStream(saved);
  back.LoadFromString(saved.str());
  EXPECT_EQ(DumpReport(back), DumpReport(r));
}

// A page element left unclosed makes the whole document "Invalid file format".
TEST_F(Templates, MalformedXmlAndPasswords) {
  TfrxReport r;
  r.EngineOptions()->NewSilentMode = TfrxSilentMode::simReThrow;
  try {
    r.LoadFromString("<?xml version=\"1.0\"?><TfrxReport><TfrxReportPage Name=\"P\"></TfrxReport>");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "The following error(s) have occured:\r\nInvalid file format");
  }
  // A password is stored lowered by 10 per character.
  TfrxReport p;
  p.ReportOptions()->Password = "abc";
  std::ostringstream s;
  p.SaveToStream(s);
  EXPECT_NE(s.str().find("ReportOptions.Password=\"WXY\""), std::string::npos);
  EXPECT_EQ(p.ReportOptions()->Password, "abc");
  TfrxReport q;
  q.EngineOptions()->NewSilentMode = TfrxSilentMode::simReThrow;
  new TfrxReportPage(&q);
  // Without the accepted password the load fails, and the page added beforehand is gone too.
  EXPECT_THROW(q.LoadFromString(s.str()), Exception);
  EXPECT_EQ(q.PagesCount(), 0);
  q.SetAcceptedPassword("abc");
  q.LoadFromString(s.str());
  EXPECT_EQ(q.ReportOptions()->Password, "abc");
  TfrxReport missing;
  // A missing file gives false, or an EFileError when the second argument is true.
  EXPECT_FALSE(missing.LoadFromFile("/nonexistent/x.fr3"));
  EXPECT_THROW(missing.LoadFromFile("/nonexistent/x.fr3", true), EFileError);
}

// Reading into a tree that already holds nodes, one of them owned outside
// the report: existing nodes are found by name, references to them resolve.
TEST_F(Templates, ReadIntoExistingTree) {
  TfrxReport r;
  auto* page = new TfrxReportPage(&r);
  page->SetName("Page1");
  TComponent holder(nullptr);
  auto* ext = new TfrxMemoView(&holder);
  ext->SetParent(page);
  ext->SetName("Ext");
  TfrxXMLDocument doc;
  doc.LoadFromString(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReportPage>"
      "<TfrxMemoView Name=\"Ext\" GapX=\"7\"/><TfrxMemoView Name=\"M\" FlowTo=\"Ext\"/>"
      "<TfrxMemoView Name=\"M\" GapY=\"3\"/></TfrxReportPage>");
  TfrxXMLSerializer s(&r);
  s.ReadRootComponent(page, doc.Root());
  EXPECT_TRUE(s.Errors.empty());
  EXPECT_EQ(page->Objects().size(), 2u);  // Ext read again, M created once
  EXPECT_EQ(ext->GapX, 7);
  auto* m = As<TfrxMemoView>(r.FindObject("m"));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->FlowTo(), ext);
  EXPECT_EQ(m->GapY, 3);
}

// The short attribute names l, t, w, h and u set Left, Top, Width, Height and the text; "1,5"
// reads as 1.5.
TEST_F(Templates, ObjectStrings) {
  TfrxReport r;
  auto* page = new TfrxReportPage(&r);
  TfrxXMLSerializer s(&r);
  TfrxComponent* c =
      s.ReadComponentStr(page, "TfrxMemoView l=\"1,5\" t=\"2\" w=\"30\" h=\"4\" u=\"\xC3\xA9\" GapX=\"5\"");
  ASSERT_NE(c, nullptr);
  auto* m = As<TfrxMemoView>(c);
  EXPECT_DOUBLE_EQ(m->Left(), 1.5);
  EXPECT_DOUBLE_EQ(m->Height(), 4);
  EXPECT_EQ(Utf16ToUtf8(m->Text()), "\xC3\xA9");
  EXPECT_EQ(m->GapX, 5);
  // The component string starts with the class name and a blank; reading it back gives an object
  // with the same dump.
  const std::string text = s.WriteComponentStr(m);
  EXPECT_EQ(text.rfind("TfrxMemoView ", 0), 0u);
  TfrxComponent* copy = s.ReadComponentStr(page, text);
  std::string a, b;
  Dump(m, "", a);
  Dump(copy, "", b);
  EXPECT_EQ(a, b);
  // An unknown class yields nullptr rather than an object.
  EXPECT_EQ(s.ReadComponentStr(page, "TfrxNope x=\"1\""), nullptr);
}

// Memo texts as attribute values: references, line breaks (raw or
// referenced, CR LF, LF or CR) and bytes above ASCII all give what decoding
// the whole text and splitting it into lines gives, whether the memo is
// fresh or already has lines; a malformed reference is reported and leaves
// the text as it was.
TEST(MemoTextAttribute, DecodesAsTheWholeTextSplitIntoLines) {
  const char* const kTexts[] = {
      "",
      "plain",
      "[Orders.&#34;Field7&#34;] and a longer tail of plain text",
      "a&#13;&#10;b",
      "a&#13;&#10;",
      "&#13;",
      "x&#10;&#10;y&#13;z",
      "line one\r\nline two\nthree\rfour",
      "&amp;&lt;&gt;&quot;&apos;&foo; & &#6",
      "&#65;&#066;&#0067;tail, no semicolon at the end &#68",
      "caf\xC3\xA9 &#200; &#8364;",
      "12345678&#38;12345678\x01",
  };
  for (const bool fresh : {true, false}) {
    for (const char* text : kTexts) {
      TfrxMemoView m(nullptr);
      // Three old lines, more than most texts give, so any line left over from before would show.
      if (!fresh) m.Memo = {u"old 1", u"old 2", u"old 3"};
      TfrxXMLSerializer s;
      s.XMLToObj(std::string("Text=\"") + text + "\"", &m);
      EXPECT_TRUE(s.Errors.empty()) << text;
      EXPECT_EQ(m.Memo, SplitLines(Utf8ToUtf16(XMLToStr(text)))) << text;
      // The store's path (short name "u") decodes alike.
      TfrxMemoView u(nullptr);
      if (!fresh) u.Memo = {u"old"};
      // SetMemoText must decode exactly as XMLToObj does.
      s.SetMemoText(&u, text);
      EXPECT_EQ(u.Memo, m.Memo) << text;
    }
  }
  // Texts decoded one after another keep their own lines.
  TfrxMemoView a(nullptr), b(nullptr);
  TfrxXMLSerializer s;
  s.XMLToObj("Text=\"first&#34;\"", &a);
  s.XMLToObj("Text=\"second\"", &b);
  EXPECT_EQ(a.Memo, std::vector<std::u16string>{u"first\""});
  EXPECT_EQ(b.Memo, std::vector<std::u16string>{u"second"});
  // A malformed reference.
  for (const char* text : {"ab&#x41;", "&#1a;", "&#99999999999;"}) {
    TfrxMemoView m(nullptr);
    m.Memo = {u"kept"};
    TfrxXMLSerializer e;
    e.XMLToObj(std::string("Text=\"") + text + "\"", &m);
    ASSERT_EQ(e.Errors.size(), 1u) << text;
    EXPECT_NE(e.Errors[0].find("is not a valid integer value"), std::string::npos) << text;
    EXPECT_EQ(m.Memo, std::vector<std::u16string>{u"kept"}) << text;
  }
}

// Siblings of one class whose attributes differ from the previous
// sibling's: another order, blanks around '=', a longer name starting with
// the previous one's, a name of the same length.
TEST_F(Templates, SiblingsWithOtherAttributeOrders) {
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>"
      "<TfrxReport><TfrxReportPage Name=\"P\">"
      "<TfrxMemoView Name=\"A\" Left=\"1\" Top=\"2\" Font.Name=\"Arial\" HAlign=\"haRight\"/>"
      "<TfrxMemoView Name=\"B\" Top=\"3\" Left=\"4\" Font.Name=\"Arial\" VAlign=\"vaBottom\"/>"
      "<TfrxMemoView Name=\"C\" Left = \"5\" Top=\"2\" Font.NameX=\"Bad\" Font.Name=\"Tahoma\"/>"
      "<TfrxMemoView Left=\"6\" Name=\"D\" Font.Name=\"Verdana\" HAlign=\"haCenter\" Top=\"9\"/>"
      "<TfrxMemoView Name=\"E\" Left=\"6\" Top=\"2\" Font.Name=\"Arial\" HAlign=\"haRight\"/>"
      "</TfrxReportPage></TfrxReport>";
  TfrxReport r;
  r.EngineOptions()->NewSilentMode = TfrxSilentMode::simSilent;
  r.LoadFromString(doc);
  EXPECT_TRUE(r.Errors().empty());
  struct Want {
    const char* name;
    double left, top;
    const char* font;
    TfrxHAlign h;
    TfrxVAlign v;
  };
  const Want want[] = {
      {"A", 1, 2, "Arial", TfrxHAlign::haRight, TfrxVAlign::vaTop},
      {"B", 4, 3, "Arial", TfrxHAlign::haLeft, TfrxVAlign::vaBottom},
      {"C", 5, 2, "Tahoma", TfrxHAlign::haLeft, TfrxVAlign::vaTop},
      {"D", 6, 9, "Verdana", TfrxHAlign::haCenter, TfrxVAlign::vaTop},
      {"E", 6, 2, "Arial", TfrxHAlign::haRight, TfrxVAlign::vaTop},
  };
  for (const Want& w : want) {
    auto* m = As<TfrxMemoView>(r.FindObject(w.name));
    ASSERT_NE(m, nullptr) << w.name;
    EXPECT_DOUBLE_EQ(m->Left(), w.left) << w.name;
    EXPECT_DOUBLE_EQ(m->Top(), w.top) << w.name;
    EXPECT_EQ(m->Font()->Name(), w.font) << w.name;
    EXPECT_EQ(m->HAlign, w.h) << w.name;
    EXPECT_EQ(m->VAlign, w.v) << w.name;
  }
}

// Integers are stored in a size-dependent form (300 reads back tagged Int16); written again from
// the values alone, every entry must give back the original bytes.
TEST(PropStream, ValuesRoundTripAndTruncationStops) {
  std::string data;
  auto add = [&](const std::string& name, const PropValue& v) {
    WritePropEntry(data, PropEntry{name, v, {}});
  };
  add("I8", PropValue::Integer(-5));
  add("I16", PropValue::Integer(300));
  add("I32", PropValue::Integer(70000));
  add("I64", PropValue::Integer(1LL << 40));
  add("Bin", PropValue::Binary(std::string("\0\1\2", 3)));
  add("L", PropValue::LString("hello"));
  add("Id", PropValue::Ident("clRed"));
  PropValue set;
  set.Tag = ValueTag::Set;
  set.SetNames = {"fsBold", "fsItalic"};
  add("S", set);
  PropValue dbl;
  dbl.Tag = ValueTag::Double;
  dbl.Real = 2.5;
  add("D", dbl);
  PropValue t;
  t.Tag = ValueTag::True;
  add("T", t);
  add("List", TextListValue({"Kind=\"fkNumeric\"", "FormatStr=\"%2.2f\""}));
  PropValue coll;
  coll.Tag = ValueTag::Collection;
  coll.CollectionItems.resize(1);
  coll.CollectionItems[0].Props.push_back({"Name", PropValue::LString("p1"), {}});
  add("C", coll);
  std::vector<PropEntry> read = ReadPropList(data);
  ASSERT_EQ(read.size(), 12u);
  EXPECT_EQ(read[0].Value.Int, -5);
  EXPECT_EQ(read[1].Value.Tag, ValueTag::Int16);
  EXPECT_EQ(read[3].Value.Int, 1LL << 40);
  EXPECT_EQ(read[5].Value.AsString(), "hello");
  EXPECT_EQ(read[7].Value.SetNames.size(), 2u);
  EXPECT_EQ(read[8].Value.Real, 2.5);
  std::vector<std::string> texts;
  // ReadTextList gives the text lines of a text list, and for a collection the lines of each
  // item's properties.
  ASSERT_TRUE(ReadTextList(read[10].Value, texts));
  EXPECT_EQ(texts[1], "FormatStr=\"%2.2f\"");
  ASSERT_TRUE(ReadTextList(read[11].Value, texts));
  EXPECT_EQ(texts[0], "Name=\"p1\"");
  std::string back;
  for (const PropEntry& e : read) {
    PropEntry copy = e;
    // Clearing Raw makes WritePropEntry encode from the parsed value, so the comparison tests the
    // writer, not a copy of the input.
    copy.Raw.clear();  // written from the values
    WritePropEntry(back, copy);
  }
  EXPECT_EQ(back, data);
  // Every truncated prefix must parse without failing and yield no more than the twelve entries.
  for (std::size_t cut = 0; cut < data.size(); ++cut)
    EXPECT_LE(ReadPropList(data.substr(0, cut)).size(), 12u);
  // The literal is split so the \x03 escape does not take in the hex letters that follow; the
  // unknown tag after the name Abc yields no entries at all.
  EXPECT_EQ(ReadPropList("\x03"
                         "Abc\x63")
                .size(),
            0u);  // unknown tag
  // BytesToHex writes uppercase, HexToBytes takes either case, and an odd length or a non-hex
  // character fails.
  std::string hex = BytesToHex("\x01\xAB");
  EXPECT_EQ(hex, "01AB");
  std::string bytes;
  EXPECT_TRUE(HexToBytes("01ab", bytes));
  EXPECT_FALSE(HexToBytes("01A", bytes));
  EXPECT_FALSE(HexToBytes("0X", bytes));
}

}  // namespace
}  // namespace lapora

namespace lapora {
namespace {

// The example program's templates load without a collected error, their
// database components included.
TEST(ExampleTemplates, LoadWithoutErrors) {
  // Each .fr3 file in the folder must load with no collected error, have MasterData1 and at least
  // one page; at least two such files must exist.
  const std::filesystem::path dir = std::filesystem::path(LAPORA_SOURCE_DIR) / "examples/program/fr3";
  int loaded = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".fr3") continue;
    TfrxReport r;
    r.EngineOptions()->NewSilentMode = TfrxSilentMode::simSilent;
    ASSERT_TRUE(r.LoadFromFile(entry.path().string()));
    ++loaded;
    for (const std::string& e : r.Errors()) ADD_FAILURE() << entry.path().filename() << ": " << e;
    EXPECT_NE(r.FindObject("MasterData1"), nullptr) << entry.path().filename();
    EXPECT_GT(r.PagesCount(), 0) << entry.path().filename();
  }
  EXPECT_GE(loaded, 2);
}

}  // namespace
}  // namespace lapora
