// Turns the intermediate tree of a script into items and statements of a
// TfsScript: declarations first (so procedures may be called above their
// text), then the statements, resolving every name to an item or a slot.
#pragma once

#include <string>

#include "script/nodes.h"

namespace lapora {

class TfsProgramBuilder {
 public:
  TfsProgramBuilder(TfsScript* script, TfsILParser* parser, const std::string& text);
  // False on a compile error (error_message, error_pos, error_unit).
  bool Build();

  std::string error_message, error_pos, error_unit;

  // Deepest expression (operators and nested calls) accepted.
  static constexpr int kMaxExprDepth = 4000;

 private:
  struct PNode;
  struct With {
    TfsCustomVariable* var;
    TfsClassVariable* cls;
  };

  [[noreturn]] void Fail(const std::string& message);
  void At(const TfsXMLItem* x);
  void BuildProgramElement(const TfsXMLItem* x, TfsStmtList& list);
  void DeclareProcs(const TfsXMLItem* x);
  void DeclareProc(TfsXMLItem* x);
  void BuildProcBody(const TfsXMLItem* x);
  void BuildElement(const TfsXMLItem* x, TfsStmtList& list);
  void BuildChildren(const TfsXMLItem* x, TfsStmtList& list, int from = 0, int to = -1);
  void BuildUses(const TfsXMLItem* x, TfsStmtList& list);
  void DeclareVar(const TfsXMLItem* x, TfsStmtList* list);
  void DeclareConst(const TfsXMLItem* x);
  void BuildStatement(const TfsXMLItem* x, const std::string& kind, TfsStmtList& list);

  TfsCustomVariable* DeclareVariable(const std::string& name, TfsVarType typ, const std::string& type_name,
                                     const Variant& init);
  TfsExprPtr VarExpr(TfsCustomVariable* item);
  std::string ResolveAlias(const std::string& type_name) const;
  Variant InitialValue(TfsVarType typ) const;
  Variant ConstEval(TfsExpr* e);
  bool Compatible(TfsVarType t, const std::string& tname, TfsVarType s, const std::string& sname) const;
  void CheckAssign(TfsVarType t, const std::string& tname, const TfsExpr& e);
  void CheckSetMembers(TfsVarType t, const std::string& tname, const TfsExpr& e);

  TfsExprPtr BuildExpr(const TfsXMLItem* x);
  void ProcessExprChildren(const TfsXMLItem* x, PNode*& root_holder, PNode*& cur);
  TfsExprPtr Finalize(PNode* n);
  std::unique_ptr<TfsSetExpr> BuildSet(const TfsXMLItem* x);
  TfsExprPtr BuildDesignator(const TfsXMLItem* x);
  void BuildArgs(TfsCustomVariable* callee, const std::vector<const TfsXMLItem*>& exprs,
                 std::vector<TfsExprPtr>& args, std::vector<TfsExpr*>& var_targets, int& depth);
  std::string SourceOf(const TfsXMLItem* expr) const;

  TfsScript* program_;
  TfsScript* scope_;
  TfsProcVariable* proc_ = nullptr;
  TfsILParser* parser_;
  TfsParser text_;
  std::string unit_;
  std::vector<With> withs_;
  const TfsXMLItem* tree_types_ = nullptr;
};

}  // namespace lapora
