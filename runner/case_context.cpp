#include "runner/case_context.hpp"

namespace runner {
namespace {

// Each worker thread sees only the case it is running.
thread_local CaseContext* t_current = nullptr;

}  // namespace

CaseContext* current_case_context() {
  return t_current;
}

CaseContextScope::CaseContextScope(CaseContext& context) : m_previous(t_current) {
  t_current = &context;
}

CaseContextScope::~CaseContextScope() {
  t_current = m_previous;
}

}  // namespace runner
