#pragma once

#include <string>
#include <string_view>

namespace kelvane {

// The controls of the import window that the procedures read and write, by their names.
enum class Control {
    impDBFileName,
    targetDBFileName,
    cmboAccountSource,
    cmboAccountTarget,
    cmboImportUser,
    chkTargetUpdate,
    chkProducts,
    chkCOmpType,
    chkCompGroup,
    chkManu,
    chkSource,
    chkPurchase,
    chkActions,
    Mess1,
};

enum class MessageButtons { Ok, YesNo };  // YesNo has Yes as the default button
enum class MessageIcon { None, Critical, Exclamation };
enum class Answer { Ok, Yes, No };

// What the procedures may do to the window: the narrow interface that the Qt window, the
// command line and the tests each implement. Message boxes carry the title "Kelvane" and no
// help button; they are modal, so a call returns when the operator has closed the box.
class WindowControls {
public:
    virtual ~WindowControls() = default;

    // Text of a text box or combo box.
    virtual std::string text(Control c) const = 0;
    virtual void setText(Control c, std::string_view text) = 0;
    // A check box counts as ticked in every state but unticked.
    virtual bool isTicked(Control c) const = 0;

    // Combo boxes: clear the list and the text; add an entry at the end; select by position.
    virtual void clearList(Control c) = 0;
    virtual void addItem(Control c, std::string_view entry) = 0;
    virtual void selectItem(Control c, int position) = 0;

    // Redraws the window at once, without taking input, so that the progress line shows
    // while a run holds the window.
    virtual void redraw() = 0;

    // `detail`, when given, says more below the text: why a step failed and what became of the
    // data. Lines are separated by '\n'.
    virtual Answer messageBox(std::string_view text, MessageButtons buttons, MessageIcon icon,
                              std::string_view detail = {}) = 0;

    // The progress of a table copy, for front ends that show counts; the window has nothing
    // to show for them. A copy starts with `total` source records to copy (0: none); each
    // record the target keeps then comes with the count so far, and whether that record wrote
    // over one the target account held (update mode) instead of adding one. Records are
    // reported as their saves are committed (a batch at a time), so a save that is undone
    // again is never counted. A front end may throw from recordProgress to end the copy (a
    // stop asked for): the batch's other records are still reported, then the copy fails with
    // that exception, everything reported staying in the target.
    virtual void tableStarted(std::string_view table, long total) { (void)table, (void)total; }
    virtual void recordProgress(std::string_view table, long done, long total, bool wroteOver) {
        (void)table, (void)done, (void)total, (void)wroteOver;
    }
};

}  // namespace kelvane
