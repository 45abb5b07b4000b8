import QtQuick
import Veltrana.Theme

// The data actions' dialog over the settings screen: a confirmation with its destructive
// button, or a result with OK.
SettingsAlert {
    id: dialog
    required property var dataActions
    readonly property string kind: dataActions.dialogKind

    objectName: "settings.data-dialog"
    open: kind.length > 0
    title: dataActions.dialogTitle
    message: dataActions.dialogMessage
    primaryTitle: kind === "confirmClearCache" ? Texts.get("clear_cache")
                : kind === "confirmResetAllData" ? Texts.get("reset_all_data") : ""
    primaryIsDestructive: true
    cancelTitle: kind === "result" ? Texts.get("ok") : Texts.get("cancel")
    onPrimaryChosen: dataActions.confirmDialog()
    onDismissed: dataActions.closeDialog()
}
