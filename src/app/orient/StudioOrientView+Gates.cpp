// The four-gate checklist and the shortcuts to the facts explorer and the hypothesis stage.
#include "app/design/TavrixDesign.hpp"
#include "app/kit/StudioFlowLayout.hpp"
#include "app/orient/StudioOrientKit.hpp"
#include "app/orient/StudioOrientView.hpp"
#include "app/store/StudioConversations.hpp"
#include "app/store/StudioNavigation.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavrix {

namespace OrientKit = StudioOrientKit;
namespace Named = TavrixDesign::Named;

// Composes the instruction for one gate from its number, title and line, with a fixed goal at the
// end. The first literal is wrapped in std::string so that each + appends text; two character
// pointers could not be added.
std::string StudioOrientView::gateInstruction(const Gate& gate) {
    return std::string("[4-Gate 절차적 검증 지시: Gate ") + gate.number + " " + gate.title + "]\n• 대상: " + gate.line +
           "\n• 목표: 체크리스트 및 무결성 검증";
}

// Puts the instruction of the gate at this index in the composer and opens it. Everything is
// checked up front, so a missing store or an index past the end changes nothing. The index is
// unsigned, so the single upper bound is enough, and gates.size() itself is already refused.
void StudioOrientView::writeGateInstruction(std::size_t index) {
    if (!conversations_ || !navigation_ || index >= gates.size()) return;
    conversations_->setComposerWhat(gateInstruction(gates[index]));
    navigation_->setActiveViewMode(StudioViewMode::dispatch);
    navigation_->setActiveSubScene(StudioSubScene::dispatchComposer);
}

// Builds one card per entry of gates, each with a button that writes that gate's instruction. The
// section is returned without a parent, so the caller has to place it in a layout or otherwise own
// it.
QWidget* StudioOrientView::fourGateSection() {
    auto* section = new QWidget;
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(OrientKit::label(QStringLiteral("4-Gate 절차적 검증 현황 (0 Gap Audit)"), 13, QFont::Bold,
                                       OrientKit::primaryText(), section));
    // The four cards go on to further lines when the page is narrower than they are.
    auto* row = new StudioFlowLayout(nullptr, 10, 10);
    for (std::size_t i = 0; i < gates.size(); ++i) {
        const auto& gate = gates[i];
        auto* card = new OrientKit::Panel(OrientKit::controlBackground(), 8, Qt::transparent, section);
        auto* inside = new QVBoxLayout(card);
        inside->setContentsMargins(10, 10, 10, 10);
        inside->setSpacing(4);
        auto* top = new QHBoxLayout;
        top->addWidget(OrientKit::label(QStringLiteral("Gate ") + QString::fromUtf8(gate.number), 10, QFont::Bold,
                                        Named::green(), card));
        top->addStretch(1);
        top->addWidget(OrientKit::label(QStringLiteral("✔"), 11, QFont::Normal, Named::green(), card));
        inside->addLayout(top);
        inside->addWidget(
            OrientKit::label(QString::fromUtf8(gate.title), 12, QFont::Bold, OrientKit::primaryText(), card));
        inside->addWidget(
            OrientKit::label(QString::fromUtf8(gate.line), 10, QFont::Normal, OrientKit::secondaryText(), card));
        auto* bottom = new QHBoxLayout;
        bottom->setContentsMargins(0, 2, 0, 0);
        bottom->addStretch(1);
        // The gate's number makes the identifier distinct for each button, and the named string
        // keeps the pointer passed below valid during the call.
        const auto suffix = std::string("gate.") + gate.number;
        auto* write = OrientKit::button(QStringLiteral("지시 작성 ➔"), suffix.c_str(), 9, QFont::DemiBold,
                                        Named::green(), Qt::transparent, card);
        // Only the index is captured, by value, and writeGateInstruction checks it and looks the
        // gate up again at the click.
        connect(write, &QPushButton::clicked, this, [this, i] { writeGateInstruction(i); });
        bottom->addWidget(write);
        inside->addLayout(bottom);
        row->addWidget(card);
    }
    column->addLayout(row);
    return section;
}

// Builds two wide buttons that open the facts explorer and the hypothesis stage. Both come from
// one small table, so a further shortcut needs only a further row.
QWidget* StudioOrientView::factsAndHypothesisShortcuts() {
    auto* section = new QWidget;
    // Side by side while they fit, the second below the first on a narrow page, each widened to the line's end.
    auto* row = new StudioFlowLayout(section, 12, 12);
    row->setContentsMargins(0, 0, 0, 0);
    row->setFillsLines(true);
    struct Shortcut {
        const char* suffix;
        const char* title;
        const char* subtitle;
        QColor tint;
        StudioSubScene target;
    };
    // The number of facts is the catalog's own.
    const std::string factsTitle = std::to_string(systemFactCount()) + "개 불변 사실 탐색";
    const Shortcut shortcuts[] = {
        {"shortcut.facts", factsTitle.c_str(), "근거 위치가 적힌 팩트 카드 전수 조회", Named::blue(),
         StudioSubScene::orientFacts},
        {"shortcut.hypothesis", "가설 승격 스튜디오", "새로운 가설을 공식 Fact로 등록", Named::purple(),
         StudioSubScene::orientHypothesis},
    };
    for (const auto& shortcut : shortcuts) {
        // Title and subtitle are one button text divided by a line break, so both share the same
        // font. fromUtf8 copies the characters, and the button does not depend on the table
        // afterwards.
        auto* button = OrientKit::button(QString::fromUtf8(shortcut.title) + QStringLiteral("\n") +
                                             QString::fromUtf8(shortcut.subtitle) + QStringLiteral("  ›"),
                                         shortcut.suffix, 12, QFont::Bold, OrientKit::primaryText(),
                                         OrientKit::windowBackground(), section, 12, 12, 6);
        // Appended to the sheet the button already has, since setStyleSheet replaces the old text
        // as a whole. Coming last, the colored left border wins over an equally specific border
        // rule before it.
        button->setStyleSheet(button->styleSheet() +
                              QStringLiteral("QPushButton { border-left: 3px solid %1; }").arg(shortcut.tint.name()));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // Copied out of the table, which no longer exists when the button is clicked.
        const auto target = shortcut.target;
        // Changes the sub-scene alone and leaves the view mode as it is, unlike
        // writeGateInstruction, which also switches to the dispatch mode.
        connect(button, &QPushButton::clicked, this, [this, target] {
            if (navigation_) navigation_->setActiveSubScene(target);
        });
        row->addWidget(button);
    }
    return section;
}

} // namespace tavrix
