/*
 * Plans priority changes for a date group without touching the store. The rows are sorted by
 * DateGroupOrderLess, the moved job is staged at its place, and then every row is numbered 1, 2, 3
 * ... through NextPriorityAfter, which skips 999. RenumberTargetPlace turns a request into that
 * place, and LastPriorityOf and NewJobPriorities continue a group's numbering. The Up and Dn
 * planners build requests from the priorities stored at selection time, not from the priorities
 * left by earlier steps.
 */
#include "jobs/rules/Priorities.h"

#include <algorithm>
#include <numeric>

bool RenumberedRow::changes(const DateGroupRow &row) const
{
    // oldId and priority are optional in the row, so a row that holds null differs from any staged
    // value and is always written.
    if (setHandPick || row.oldId != oldId || row.priority != priority)
        return true;
    if (toDo) {
        for (size_t a = 0; a < toDo->size(); ++a) {
            if (row.toDo[a] != (*toDo)[a])
                return true;
        }
    }
    return false;
}

bool DateGroupOrderLess(const DateGroupRow &a, const DateGroupRow &b)
{
    if (a.priority != b.priority) {
        if (!a.priority || !b.priority)
            return !a.priority;   // null first
        return *a.priority < *b.priority;
    }
    const int byName = QString::compare(a.projectName, b.projectName, Qt::CaseInsensitive);
    if (byName != 0)
        return byName < 0;
    return a.id < b.id;
}

int RenumberTargetPlace(const std::vector<DateGroupRow> &rowsInOrder, const RenumberRequest &request)
{
    int place = request.target;
    if (place <= 0) {
        place = int(rowsInOrder.size());
        if (!request.placeAtEnd) {
            for (size_t i = 0; i < rowsInOrder.size(); ++i) {
                const DateGroupRow &r = rowsInOrder[i];
                if (r.id != request.jobId)
                    continue;
                // The row keeps its place in the group's order: a priority
                // read as a place would move it wherever the group has gaps.
                // A row without a priority of 1 or more goes first.
                place = r.priority.value_or(0) < 1 ? 1 : int(i) + 1;
                break;
            }
        }
    }
    // An empty group with no target gives place 0 here, which is raised to 1.
    return std::max(place, 1);
}

int NextPriorityAfter(int priority)
{
    const int next = priority + 1;
    // 998 gives 1000, never 999.
    return next == kUnplacedPriority ? kUnplacedPriority + 1 : next;
}

std::vector<int> GroupPriorities(int count)
{
    std::vector<int> out;
    out.reserve(size_t(std::max(count, 0)));
    int n = 0;
    for (int i = 0; i < count; ++i) {
        n = NextPriorityAfter(n);
        out.push_back(n);
    }
    return out;
}

RenumberPlan PlanDateGroupRenumbering(const std::vector<DateGroupRow> &rows, const RenumberRequest &request)
{
    // Sorting indices instead of rows keeps out.index pointing into the caller's rows. The stable
    // sort leaves rows with equal keys in input order.
    std::vector<int> order(rows.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return DateGroupOrderLess(rows[size_t(a)], rows[size_t(b)]); });

    std::vector<DateGroupRow> inOrder;
    inOrder.reserve(rows.size());
    for (int i : order)
        inOrder.push_back(rows[size_t(i)]);

    RenumberPlan plan;
    plan.place = RenumberTargetPlace(inOrder, request);
    const int s = plan.place;

    // Staging: the job at place s, every other row keeping its order around
    // it.
    std::vector<RenumberedRow> staged;
    staged.reserve(rows.size());
    // shift is the gap the job leaves behind or opens up. For rows A, B, J, C with s = 1, A lands
    // on place 1 and moves to 2, then B goes to 3, J to 1 and C to 5, which numbers as J 1, A 2, B
    // 3, C 4. For J, A, B, C with s = 3, J is passed first (shift -1), giving A 1, B 2, J 3 and C
    // 4.
    int shift = 0;
    for (size_t k = 0; k < order.size(); ++k) {
        const int i = int(k) + 1;
        const DateGroupRow &row = rows[size_t(order[k])];
        RenumberedRow out;
        out.index = order[k];
        out.id = row.id;
        if (row.id == request.jobId) {
            out.oldId = s;
            if (i < s)
                shift = -1;
        } else {
            if (i + shift == s)
                ++shift;
            out.oldId = i + shift;
        }
        const int p = row.priority.value_or(0);
        // A row at 999 keeps its place in the order but is renumbered. Its to-do counts are reset
        // to pieces minus done unless noneWarehouseMode is set.
        if (!request.noneWarehouseMode && row.priority && p == kUnplacedPriority) {
            std::array<int, 8> toDo{};
            for (size_t a = 0; a < toDo.size(); ++a)
                toDo[a] = row.pieces[a] - row.done[a];
            out.toDo = toDo;
        } else if (row.priority && p == kHandPickPriority && row.orrery.trimmed().isEmpty()) {
            out.setHandPick = true;
        }
        staged.push_back(out);
    }

    // Numbering in staged order; equal staged places keep the group order.
    std::stable_sort(staged.begin(), staged.end(),
                     [](const RenumberedRow &a, const RenumberedRow &b) { return a.oldId < b.oldId; });
    int n = 0;
    for (RenumberedRow &r : staged) {
        n = NextPriorityAfter(n);
        r.priority = n;
    }
    plan.rows = std::move(staged);
    return plan;
}

int LastPriorityOf(int rowCount, std::optional<int> highestPriority)
{
    const int count = std::max(rowCount, 0);
    // Takes the larger of the two: 5 rows with gaps up to 8 gives 8, and 5 rows with duplicates up
    // to 3 gives 5.
    if (highestPriority && *highestPriority > count)
        return *highestPriority;
    return count;
}

int LastPriorityOf(const std::vector<std::optional<int>> &priorities)
{
    int count = 0;
    std::optional<int> highest;
    for (const std::optional<int> &p : priorities) {
        if (!p || *p == kUnplacedPriority)
            continue;
        ++count;
        if (!highest || *p > *highest)
            highest = *p;
    }
    return LastPriorityOf(count, highest);
}

std::vector<int> NewJobPriorities(int lastPriority, int newJobs)
{
    std::vector<int> out;
    int p = lastPriority;
    // 0 or fewer new jobs gives an empty list. With last 997 and three new jobs, the jobs get 998,
    // 1000 and 1001.
    for (int i = 0; i < newJobs; ++i) {
        p = NextPriorityAfter(p);
        out.push_back(p);
    }
    return out;
}

std::vector<PriorityMoveStep> PlanPriorityUp(const std::vector<SelectedPriorityJob> &selection, bool ctrl)
{
    std::vector<PriorityMoveStep> steps;
    steps.reserve(selection.size());
    int k = 0;
    for (size_t i = 0; i < selection.size(); ++i) {
        const SelectedPriorityJob &job = selection[i];
        if (ctrl) {
            // A job's group is compared only with the job just before it, so a group that shows up
            // again later in the selection starts over at 1.
            if (i > 0 && job.groupDay != selection[i - 1].groupDay)
                k = 0;
            steps.push_back({job.id, k + 1, false});
            ++k;
        } else {
            // A job at priority 1 asks for target 0. RenumberTargetPlace reads that as the job's
            // current place, so the job stays where it is.
            steps.push_back({job.id, job.priority - 1, false});
        }
    }
    return steps;
}

std::vector<PriorityMoveStep> PlanPriorityDown(const std::vector<SelectedPriorityJob> &selection, bool ctrl)
{
    std::vector<PriorityMoveStep> steps;
    steps.reserve(selection.size());
    if (ctrl) {
        // Target 0 with placeAtEnd makes RenumberTargetPlace use the group size, so the job goes
        // last.
        for (const SelectedPriorityJob &job : selection)
            steps.push_back({job.id, 0, true});
    } else {
        // Reverse order keeps adjacent selected jobs in order. For jobs at 2 and 3, moving 3 to 4
        // and then 2 to 3 leaves them at 3 and 4. In selection order the first step would put the
        // second job at 2, and its target of 4 would then send it past the first job.
        for (auto it = selection.rbegin(); it != selection.rend(); ++it)
            steps.push_back({it->id, it->priority + 1, false});
    }
    return steps;
}
