#include "model/variables.h"

#include <gtest/gtest.h>

#include <sstream>

namespace lapora {
namespace {

std::vector<std::string> Names(const TfrxVariables& v) {
  std::vector<std::string> out;
  for (int i = 0; i < v.Count(); ++i) out.push_back(v.Items(i)->Name);
  return out;
}

TEST(Variables, CategoriesAndLookup) {
  TfrxVariables v;
  for (const char* n : {" A", "x", " B", "y"}) v.Set(n, Variant(""));
  v.Set("Customer", Variant("'c'"));  // appended at the very end (joins B)
  EXPECT_EQ(v.IndexOf("customer"), 4);
  EXPECT_TRUE(v.Get("nope").IsNull());
  v.AddVariable("Const", "z", Variant(1));  // no such category
  EXPECT_EQ(v.Count(), 5);
  v.AddVariable("a", "Y2", Variant(2));
  EXPECT_EQ(Names(v), (std::vector<std::string>{" A", "x", "Y2", " B", "y", "Customer"}));
  v.AddVariable("B", "x", Variant(3));  // exists elsewhere: value set, not moved
  EXPECT_EQ(v.Get("x").ToInt(), 3);
  EXPECT_EQ(v.IndexOf("x"), 1);
  std::vector<std::string> list;
  v.GetCategoriesList(list);
  EXPECT_EQ(list, (std::vector<std::string>{"A", "B"}));
  v.GetVariablesList("b", list);
  EXPECT_EQ(list, (std::vector<std::string>{"y", "Customer"}));
  v.GetVariablesList("Missing", list);
  EXPECT_TRUE(list.empty());
  v.DeleteCategory("A");
  EXPECT_EQ(Names(v), (std::vector<std::string>{" B", "y", "Customer"}));
  v.DeleteVariable("Y");
  EXPECT_EQ(v.Count(), 2);
  EXPECT_EQ(v.Items(0)->InheritedName(), " B");
}

TEST(Variables, FileFormat) {
  TfrxVariables v;
  v.Set(" Const", Variant(""));
  v.Set("Name", Variant("'A & B'"));
  std::ostringstream out;
  v.SaveToStream(out);
  EXPECT_EQ(
      out.str(),
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<variables>\r\n  <item Name=\" Const\" Value=\"\"/>\r\n"
      "  <item Name=\"Name\" Value=\"'A &#38; B'\"/>\r\n</variables>\r\n");
  TfrxVariables back;
  std::istringstream in(out.str());
  back.LoadFromStream(in);
  EXPECT_EQ(back.Count(), 2);
  EXPECT_EQ(back.Get("name").ToString(), "'A & B'");
  std::istringstream other("<?xml version=\"1.0\"?><list><item Name=\"x\"/></list>");
  back.LoadFromStream(other);
  EXPECT_EQ(back.Count(), 0);
}

TEST(Variables, ArrayAndInheritedNames) {
  TfrxArray a;
  a.Set(Variant(5), Variant("five"));
  EXPECT_EQ(a.Get(Variant("5")).ToString(), "five");
  EXPECT_TRUE(a.Get(Variant(6)).IsNull());
  TfrxVariables v;
  v.Add();
  v.Add();
  EXPECT_EQ(v.Items(0)->InheritedName(), "TfrxVariable1");
  EXPECT_EQ(v.Items(1)->InheritedName(), "TfrxVariable2");
  // A new item takes the smallest number no item carries, whatever way the
  // numbers were freed or taken (letter case of the class part ignored).
  auto next = [&v] {
    TfrxCollectionItem* it = v.Add();
    it->SetInheritedName(it->TfrxCollectionItem::InheritedName());  // as a loader does
    return it->TfrxCollectionItem::InheritedName();
  };
  EXPECT_EQ(next(), "TfrxVariable3");
  v.Delete(0);
  EXPECT_EQ(next(), "TfrxVariable1");
  v.Items(0)->SetInheritedName("tfrxvariable04");
  EXPECT_EQ(next(), "TfrxVariable2");
  EXPECT_EQ(next(), "TfrxVariable5");
  v.Items(1)->SetInheritedName("Other");
  v.Remove(v.Items(2));
  EXPECT_EQ(next(), "TfrxVariable1");
  EXPECT_EQ(next(), "TfrxVariable3");
  EXPECT_EQ(next(), "TfrxVariable6");
  TfrxVariables copy;
  copy.Assign(v);
  copy.Add();
  EXPECT_EQ(copy.Items(copy.Count() - 1)->TfrxCollectionItem::InheritedName(), "TfrxVariable7");
  v.Clear();
  EXPECT_EQ(next(), "TfrxVariable1");
  // A list filled by Add alone, then given a number twice: the number stays
  // taken while one item still carries it.
  TfrxVariables w;
  for (int i = 0; i < 3; ++i) w.Add();
  w.Items(2)->SetInheritedName("TfrxVariable2");
  w.Delete(1);
  EXPECT_EQ(w.Add()->TfrxCollectionItem::InheritedName(), "TfrxVariable3");
  EXPECT_EQ(w.Add()->TfrxCollectionItem::InheritedName(), "TfrxVariable4");
}

}  // namespace
}  // namespace lapora
