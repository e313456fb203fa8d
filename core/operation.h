// The one answer to "is an operation running?".
//
// Operations run to completion, and a few of them let the toolkit handle
// events meanwhile (pump search, firmware download, modal dialogs). A
// button, an F key or a timer handled then must not start a second exchange
// on the one controller object in the middle of the first: whatever starts
// an operation asks operation_running() first and holds an OperationScope
// while it runs. The start-up brackets itself with begin/end as well.
#pragma once

// Non-zero while an operation runs.
int operation_running();
void operation_begin();
void operation_end();
// Forgets every running operation (a fresh process has none).
void reset_operations();
// Called whenever the last running operation has ended (nullptr: nothing);
// the window uses it to look at the line after every operation.
void set_operations_done_hook(void (*hook)());

// Called as the first operation begins (not when one nests in another),
// before it sends anything: the "Load" tab's status monitor finishes its
// exchange in progress there, whichever window or tab the operation comes
// from. nullptr: none.
void set_operation_start_hook(void (*hook)());

// Marks an operation as running for the lifetime of the object.
struct OperationScope {
    OperationScope() { operation_begin(); }
    ~OperationScope() { operation_end(); }
    OperationScope(const OperationScope&) = delete;
    OperationScope& operator=(const OperationScope&) = delete;
};
