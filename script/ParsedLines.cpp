/*
 * Turns each script line into a parsed form once, so the executor can run it again and again
 * without rereading the text. ParsedCode::Update reparses only when a stored line changes, and
 * ParseLine sorts each line into a kind, building a ParsedCondition or ParsedAssignment where one
 * is needed. Literals are read in advance for every variable type, because the target's type is
 * known only when the line runs. Names are kept as VariableName, looked up at run time, and each
 * remembers the slot where it was last found. BlockEnd caches, for each opening line, the index of
 * its matching "}".
 */
#include "script/ParsedLines.h"

#include <cstring>

#include "script/ScriptLines.h"

namespace {

// Gives the length of the name at text, or 0 when no name starts there. It uses the same
// IsNameStart and IsNameChar rule as the condition readers.
int NameLength(const char* text)
{
    if (!IsNameStart(*text))
        return 0;
    int length = 1;
    while (IsNameChar(text[length]))
        ++length;
    return length;
}

bool SemicolonAt(const char* text) { return *SkipBlanks(text) == ';'; }

}  // namespace

// The cached slot is used only while that entry still carries the name, because the list may have
// changed since the slot was found. Otherwise the list is searched and the new slot remembered;
// the result is null when the name is not declared.
Variable* VariableName::Find(std::vector<Variable>& variables)
{
    if (m_slot < variables.size() && VariableNamesEqual(variables[m_slot].name.c_str(), m_name.c_str()))
        return &variables[m_slot];
    int index = -1;
    if (!FindVariable(variables, m_name.c_str(), &index))
        return nullptr;
    m_slot = static_cast<size_t>(index);
    return &variables[m_slot];
}

// ---- assignments -----------------------------------------------------------

void ParsedAssignment::Parse(const char* text)
{
    // text is whatever follows the leading name. m_op becomes "=" or the operator character of
    // "*=", "/=", "+=" or "-=", and 0 marks a statement that is not an assignment, which Run
    // refuses.
    text = SkipBlanks(text);
    const char* value = nullptr;
    if (*text == '=') {
        m_op = '=';
        value = SkipBlanks(text + 1);
    } else if ((*text == '*' || *text == '/' || *text == '+' || *text == '-') && text[1] == '=') {
        m_op = *text;
        value = SkipBlanks(text + 2);
    } else {
        m_op = 0;
        return;
    }
    // A named value is looked up only when the line runs. Its ";" check does not depend on the
    // target type, so all three entries get the same answer.
    if (IsNameStart(*value)) {
        const int length = NameLength(value);
        m_value.isName = true;
        m_value.variable = VariableName(std::string(value, static_cast<size_t>(length)));
        const bool semicolon = SemicolonAt(value + length);
        for (bool& after : m_value.semicolonAfter)
            after = semicolon;
        return;
    }
    // A literal: read for a target of each type by the reader itself.
    std::vector<Variable> none;
    // Each type reads the literal with an empty variable list and records three things: whether
    // the read worked, the value, and whether a ";" follows what was consumed.
    for (int type : {kVariableDouble, kVariableInt, kVariableString}) {
        Variable target;
        target.type = type;
        int consumed = 0;
        CString ignored;
        m_value.reads[type] = EvaluateAssignmentValue(target, value, none, ignored, &consumed);
        m_value.semicolonAfter[type] = SemicolonAt(value + consumed);
        if (type == kVariableDouble)
            m_value.number = target.dValue;
        else if (type == kVariableInt)
            m_value.integer = target.iValue;
        else
            m_value.text = target.sValue.c_str();
    }
    // A leading quote marks a STRING literal; a STRING target takes literal text only when it was
    // quoted.
    m_value.quoted = *value == '"';
}

bool ParsedAssignment::Run(Variable& target, std::vector<Variable>& variables)
{
    if (target.type != kVariableDouble && target.type != kVariableInt && target.type != kVariableString)
        return false;
    if (m_op == '=')
        return AssignPlain(target, variables);
    if (m_op != 0)
        return Combine(target, variables);
    return false;
}

bool ParsedAssignment::AssignPlain(Variable& target, std::vector<Variable>& variables)
{
    const int type = target.type;
    // A named source converts across types: numbers widen to double or clamp to int, and a number
    // assigned to a STRING becomes its text. A STRING never goes into a number target.
    if (m_value.isName) {
        const Variable* source = m_value.variable.Find(variables);
        if (!source)
            return false;
        switch (type) {
        case kVariableDouble:
            if (source->type == kVariableDouble)
                target.dValue = source->dValue;
            else if (source->type == kVariableInt)
                target.dValue = source->iValue;
            else
                return false;
            break;
        case kVariableInt:
            if (source->type == kVariableInt)
                target.iValue = source->iValue;
            else if (source->type == kVariableDouble)
                target.iValue = ClampDoubleToInt(source->dValue);
            else
                return false;
            break;
        default:
            if (source->type == kVariableString) {
                if (source != &target)
                    target.sValue = source->sValue;
            } else if (source->type == kVariableInt) {
                target.sValue = Tovanix::String(source->iValue);
            } else {
                target.sValue = Tovanix::String(source->dValue);
            }
            break;
        }
    } else {
        // A literal uses the value Parse read for this target type. If it did not read for that
        // type, the assignment fails and the target is left as it was.
        if (!m_value.reads[type])
            return false;
        switch (type) {
        case kVariableDouble: target.dValue = m_value.number; break;
        case kVariableInt: target.iValue = m_value.integer; break;
        default:
            if (m_value.quoted) {
                if (m_value.text.empty())
                    target.sValue = "";
                else
                    target.sValue.Assign(m_value.text.c_str(), static_cast<int32_t>(m_value.text.size()));
            }
            break;
        }
    }
    // The value stays assigned when the ";" is missing, as in AssignVariable.
    return m_value.semicolonAfter[type];
}

bool ParsedAssignment::Combine(Variable& target, std::vector<Variable>& variables)
{
    const int type = target.type;
    const Variable* source = nullptr;
    if (m_value.isName) {
        source = m_value.variable.Find(variables);
        if (!source)
            return false;
        // A numeric target needs a numeric source, while a STRING target takes any source and
        // appends a number as its text.
        if (type != kVariableString && source->type != kVariableDouble && source->type != kVariableInt)
            return false;
    } else if (!m_value.reads[type]) {
        return false;
    }
    switch (type) {
    case kVariableDouble: {
        // For example, "x *= n;" with x a DOUBLE and n an INT holding 4 passes 4.0 as the operand.
        const double operand = !source ? m_value.number
                               : source->type == kVariableDouble ? source->dValue
                                                                 : source->iValue;
        return ApplyDoubleOperator(target.dValue, operand, m_op, false, nullptr);
    }
    case kVariableInt: {
        const int32_t operand = !source ? m_value.integer
                                : source->type == kVariableInt ? source->iValue
                                                               : ClampDoubleToInt(source->dValue);
        return ApplyIntOperator(target.iValue, operand, m_op, false, nullptr);
    }
    default: {
        // A STRING target takes only "+=", and any other operator fails. An unquoted literal
        // appends nothing.
        if (m_op != '+')
            return false;
        if (!source) {
            target.sValue.Append(m_value.quoted ? m_value.text.c_str() : "");
        } else if (source->type == kVariableString) {
            if (source != &target) {
                target.sValue.Append(source->sValue.c_str());
            } else {
                const Tovanix::String copy(source->sValue);  // appending a text to itself
                target.sValue.Append(copy.c_str());
            }
        } else if (source->type == kVariableInt) {
            target.sValue.Append(Tovanix::String(source->iValue).c_str());
        } else {
            target.sValue.Append(Tovanix::String(source->dValue).c_str());
        }
        return true;
    }
    }
}

// ---- conditions ------------------------------------------------------------

void ParsedCondition::ParsePlan(const char* operands, int type, Plan& plan)
{
    std::vector<Variable> none;
    // One operand at the cursor read as the type; names are looked up when
    // the line runs.
    auto readOperand = [&](const char*& cursor, Operand& operand) {
        const char* start = SkipBlanks(cursor);
        // Any name is accepted here whatever its type; Evaluate checks at run time whether it
        // suits the plan.
        if (const int length = NameLength(start)) {
            operand.isName = true;
            operand.variable = VariableName(std::string(start, static_cast<size_t>(length)));
            cursor = start + length;
            return true;
        }
        switch (type) {
        case kDouble: operand.reads = ReadDoubleOperand(cursor, operand.number, none); break;
        case kInt: operand.reads = ReadIntOperand(cursor, operand.integer, none); break;
        default: {
            Tovanix::String text;
            operand.reads = ReadStringOperand(cursor, text, none);
            operand.text = text.c_str();
            break;
        }
        }
        return operand.reads;
    };

    const char* p = operands;
    // plan.valid stays false unless the whole text after "(" fits the form.
    plan.valid = false;
    if (!readOperand(p, plan.first))
        return;
    p = SkipBlanks(p);
    if (*p != ')') {
        if (!ReadConditionOperator(p, plan.op))
            return;
        if (!readOperand(p, plan.second))
            return;
        p = SkipBlanks(p);
        if (*p != ')')
            return;
    }
    // p is at ")" in both paths, and only blanks and a "//" comment may follow it.
    plan.valid = IsLineEnd(SkipBlanks(p + 1));
}

void ParsedCondition::Parse(const char* line)
{
    const char* p = SkipBlanks(line);
    // m_form is true only for a line that starts with if or while and then "("; for any other line
    // Evaluate returns false without setting kind.
    m_form = false;
    if (std::strncmp(p, "if", 2) == 0) {
        m_kind = kConditionIf;
        p += 2;
    } else if (std::strncmp(p, "while", 5) == 0) {
        m_kind = kConditionWhile;
        p += 5;
    } else {
        return;
    }
    p = SkipBlanks(p);
    if (*p != '(')
        return;
    m_form = true;
    ++p;
    // Every type gets its own plan, because which one applies is decided at run time by the first
    // operand. A named first operand is stored alike in every plan.
    m_firstIsName = NameLength(SkipBlanks(p)) > 0;
    for (int type = 0; type < kTypes; ++type)
        ParsePlan(p, type, m_plans[type]);
}

bool ParsedCondition::Evaluate(std::vector<Variable>& variables, bool& result, int& kind)
{
    if (!m_form)
        return false;
    kind = m_kind;

    // The first operand decides the type: a number variable or literal is
    // read as a double, then an int literal, then a STRING.
    int type = kTypes;
    const Variable* first = nullptr;
    if (m_firstIsName) {
        // Any plan holds the same first name. A STRING variable selects the STRING plan and every
        // other variable the double plan, so an INT variable compares as a double.
        first = m_plans[kDouble].first.variable.Find(variables);
        if (!first)
            return false;
        type = first->type == kVariableString ? kString : kDouble;
    } else {
        // For a literal first operand, the first plan in index order that could read it wins.
        for (int candidate = 0; candidate < kTypes && type == kTypes; ++candidate) {
            if (m_plans[candidate].first.reads)
                type = candidate;
        }
        if (type == kTypes)
            return false;
    }
    Plan& plan = m_plans[type];
    if (!plan.valid)
        return false;

    const Variable* second = nullptr;
    if (plan.op != ConditionOperator::None && plan.second.isName) {
        second = plan.second.variable.Find(variables);
        // A named second operand must be on the same side as the plan, STRING with STRING and
        // number with number. For example, "if (count < name)" with name a STRING fails.
        if (!second || (second->type == kVariableString) != (type == kString))
            return false;
    }
    switch (type) {
    case kDouble: {
        const double a = first ? (first->type == kVariableDouble ? first->dValue : first->iValue) : plan.first.number;
        if (plan.op == ConditionOperator::None) {
            result = a != 0.0;
            return true;
        }
        const double b =
            second ? (second->type == kVariableDouble ? second->dValue : second->iValue) : plan.second.number;
        result = CompareDoubles(a, b, plan.op);
        return true;
    }
    case kInt: {
        // A named first operand always selects the double or STRING plan, so here the first
        // operand is the literal read at parse time.
        const int a = plan.first.integer;
        if (plan.op == ConditionOperator::None) {
            result = a != 0;
            return true;
        }
        const int b = second ? (second->type == kVariableInt ? second->iValue : ClampDoubleToInt(second->dValue))
                             : plan.second.integer;
        result = CompareInts(a, b, plan.op);
        return true;
    }
    default: {
        const char* a = first ? first->sValue.c_str() : plan.first.text.c_str();
        if (plan.op == ConditionOperator::None) {
            result = a[0] != '\0';
            return true;
        }
        const char* b = second ? second->sValue.c_str() : plan.second.text.c_str();
        // strcmp orders by unsigned characters, a proper prefix first.
        result = CompareInts(std::strcmp(a, b), 0, plan.op);
        return true;
    }
    }
}

// ---- lines -----------------------------------------------------------------

namespace {

void ParseLine(ParsedLine& line)
{
    line.text = TrimmedCopy(line.stored);
    const char* text = line.text.c_str();
    // blockBegin is a flag kept beside the kind, not a kind of its own, so a "{" line is still
    // sorted by the tests below.
    line.blockBegin = IsBlockBegin(text);
    if (IsBlockEnd(text)) {
        line.kind = LineKind::BlockEnd;
        return;
    }
    // The keyword statements are tested before the ";" test, because they end with ";" and would
    // otherwise be taken as plain statements.
    if (IsReturnStatement(text)) {
        line.kind = LineKind::Return;
        return;
    }
    if (IsContinueStatement(text)) {
        line.kind = LineKind::Continue;
        return;
    }
    if (IsBreakStatement(text)) {
        line.kind = LineKind::Break;
        return;
    }
    // Any other line without a closing ";" is taken as a condition; whether it really is an if or
    // while form is recorded in its ParsedCondition.
    if (!EndsWithSemicolon(line.text)) {
        line.kind = LineKind::Condition;
        line.condition = std::make_unique<ParsedCondition>();
        line.condition->Parse(text);
        return;
    }
    Tovanix::String statement(text);
    int type = -1;
    if (ParseVariableType(statement, type)) {
        line.kind = LineKind::Declaration;
        line.declarationType = type;
        line.declaration = statement.c_str();
        return;
    }
    line.kind = LineKind::Statement;
    // The leading name as FindLeadingVariable reads it; the rest is an
    // assignment when that name is a variable when the line runs.
    const char* start = SkipBlanks(text);
    if (const int length = NameLength(start)) {
        line.hasLeadingName = true;
        line.leading = VariableName(std::string(start, static_cast<size_t>(length)));
        line.assignment = std::make_unique<ParsedAssignment>();
        line.assignment->Parse(start + length);
    }
    Tovanix::String name, arguments;
    // The call split is tried on every statement, so "Wait(5);" also gets callName "Wait" and
    // callArguments "(5);" beside its leading name.
    line.isCall = SplitFunctionCall(Tovanix::String(text), name, arguments);
    if (line.isCall) {
        line.callName = name.c_str();
        line.callArguments = arguments.c_str();
    }
}

}  // namespace

void ParsedCode::Update(const std::vector<std::string>& lines)
{
    // When the text is unchanged, the parsed lines are kept along with their cached slots and
    // block ends.
    bool same = m_lines.size() == lines.size();
    for (size_t i = 0; same && i < lines.size(); ++i)
        same = m_lines[i].stored == lines[i];
    if (same)
        return;
    // Clearing before resizing makes every line a fresh ParsedLine, so no block end or slot cached
    // for the old text survives.
    m_lines.clear();
    m_lines.resize(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        m_lines[i].stored = lines[i];
        ParseLine(m_lines[i]);
    }
}

long ParsedCode::BlockEnd(long open)
{
    // -2 marks an end not yet searched for. The -1 of a block with no matching "}" is cached too,
    // because it is stored before the scan.
    long& known = m_lines[static_cast<size_t>(open)].blockEnd;
    if (known != -2)
        return known;
    known = -1;
    int count = 1;
    for (size_t i = static_cast<size_t>(open) + 1; i < m_lines.size(); ++i) {
        const char* line = m_lines[i].stored.c_str();
        if (IsBlockEnd(line)) {
            if (count == 1) {
                known = static_cast<long>(i);
                break;
            }
            --count;
        } else if (IsBlockBegin(line)) {
            ++count;
        }
    }
    return known;
}
