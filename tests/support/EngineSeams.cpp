/*
 * Each guard swaps a hook in hooks:: for its own value and keeps the value it replaced, then
 * stores that value back when destroyed. Nested guards therefore have to end in the reverse order
 * of their start.
 */
#include "tests/support/EngineSeams.h"

#include <utility>

namespace norvi::seams {

// m_path is declared first, so it exists before its address is published.
TokenKeyPath::TokenKeyPath(std::string path)
    : m_path(std::move(path)), m_previous(hooks::tokenKeyPath.exchange(&m_path)) {}

TokenKeyPath::~TokenKeyPath() { hooks::tokenKeyPath.store(m_previous); }

Direct3DFactory::Direct3DFactory(hooks::Direct3DFactory factory)
    : m_previous(hooks::direct3DFactory.exchange(factory)) {}

Direct3DFactory::~Direct3DFactory() { hooks::direct3DFactory.store(m_previous); }

AfterSaveStep::AfterSaveStep(hooks::SaveStep step) : m_previous(hooks::afterSaveStep.exchange(step)) {}

AfterSaveStep::~AfterSaveStep() { hooks::afterSaveStep.store(m_previous); }

FailSaveStep::FailSaveStep(hooks::SaveFault fault) : m_previous(hooks::saveStepFault.exchange(fault)) {}

FailSaveStep::~FailSaveStep() { hooks::saveStepFault.store(m_previous); }

}  // namespace norvi::seams
