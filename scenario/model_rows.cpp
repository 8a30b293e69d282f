// The model's judgement of a perch's spool.db after a run.
#include "scenario/describe.hpp"
#include "scenario/model.hpp"

namespace scenario {
namespace {

std::string describe_expected(const std::vector<const ModelRow*>& expected) {
  std::string text;
  for (const ModelRow* row : expected) {
    text += text.empty() ? "" : ", ";
    text += describe_messages({row->message}, BodyShown::excerpt_when_long);
    if (row->ttl_seconds != 0) text += " with ttl_seconds " + std::to_string(row->ttl_seconds);
    text += row->state == ModelRow::State::shown     ? " shown"
            : row->state == ModelRow::State::pending ? " pending"
                                                     : " expired";
  }
  return text.empty() ? std::string("no rows") : text;
}

std::string describe_stored(const std::vector<StoredRow>& rows) {
  std::string text = describe_rows(rows);
  for (const StoredRow& row : rows) {
    if (row.ttl_seconds != 0) {
      text +=
          "; row " + std::to_string(row.id) + " has ttl_seconds " + std::to_string(row.ttl_seconds);
    }
  }
  return text;
}

// aligns[actual][model]: whether rows[actual...] can stand for
// expected[model...]: each row the one expected next, or an expired row
// skipped as deleted. Two rows may hold the same message, so which expired
// row a row stands for is found by trying both, from the end.
std::vector<std::vector<char>> alignments(const std::vector<StoredRow>& rows,
                                          const std::vector<const ModelRow*>& expected) {
  const std::size_t actual_count = rows.size();
  const std::size_t model_count = expected.size();
  std::vector<std::vector<char>> aligns(actual_count + 1, std::vector<char>(model_count + 1, 0));
  aligns[actual_count][model_count] = 1;
  const auto stands_for = [&](std::size_t actual, std::size_t model) {
    const ModelRow& row = *expected[model];
    return host_reading::ShownMessage{rows[actual].from_id, rows[actual].body} == row.message &&
           rows[actual].ttl_seconds == row.ttl_seconds &&
           rows[actual].delivered == (row.state == ModelRow::State::shown ? 1 : 0);
  };
  for (std::size_t model = model_count; model-- > 0;) {
    for (std::size_t actual = actual_count + 1; actual-- > 0;) {
      aligns[actual][model] =
          (expected[model]->state == ModelRow::State::expired && aligns[actual][model + 1]) ||
          (actual < actual_count && stands_for(actual, model) && aligns[actual + 1][model + 1]);
    }
  }
  return aligns;
}

}  // namespace

// Judges `rows`, the perch's spool.db, against the model's: every row that
// another program laid, and the rows of deliveries where deliver keeps them
// there, in queue order; a shown row delivered, one not shown pending; an
// expired row gone or kept, as the tool chooses, which is noted
// `after_drain`.
Verdict ContractModel::spool_rows(const ModelPerch& perch, const std::vector<StoredRow>& rows,
                                  const std::string& what, bool after_drain) {
  std::vector<const ModelRow*> expected;
  for (const ModelRow& row : perch.rows) {
    if (!row.by_deliver || m_deliveries_in_spool.value_or(false)) expected.push_back(&row);
  }
  const std::vector<std::vector<char>> aligns = alignments(rows, expected);
  if (!aligns[0][0]) {
    return Disagreement{"the rows are the queue's",
                        what + " should leave " + perch.agent + "'s spool.db holding " +
                            describe_expected(expected) +
                            " (delivered 1 once shown, 0 while pending; an expired row, "
                            "never shown, deleted or left at 0)",
                        "it holds " + describe_stored(rows)};
  }
  if (!after_drain) return std::nullopt;
  for (std::size_t actual = 0, model = 0; model < expected.size(); ++model) {
    if (expected[model]->state != ModelRow::State::expired) {
      ++actual;
    } else if (aligns[actual][model + 1]) {
      note_choice("an expired row after a drain", "deleted");
    } else {
      note_choice("an expired row after a drain", "kept");
      ++actual;
    }
  }
  return std::nullopt;
}

}  // namespace scenario
