// The five requests a surface page can make: renderer rerun, diagnosis, session launch, agent
// handoff and managed operation, each behind the busy guard.
#include "app/base/GuiWorker.hpp"
#include "app/dashboard/DashboardRuntime.hpp"
#include "app/kit/StudioViewKit.hpp"

#include <QCoreApplication>

namespace tavrix {
namespace {

const QString defaultSource = QStringLiteral("app-shell-agent-console");

[[noreturn]] void refuseRenderer() {
    throw CommandRunnerFailure::unsupportedManagedOperation("legacy_html_renderer_not_owned");
}

std::string commandLine(const CommandResult& result) {
    std::string line = result.executable;
    for (const std::string& argument : result.arguments)
        line += " " + argument;
    return line;
}

QString labelKo(const ManagedOperation& op) {
    return StudioViewKit::text(op.labelKo.value_or(op.labelEn.value_or(op.id)));
}
QString labelEn(const ManagedOperation& op) {
    return StudioViewKit::text(op.labelEn.value_or(op.labelKo.value_or(op.id)));
}

} // namespace

QString DashboardRuntime::errorDescription(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QString DashboardRuntime::describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CommandRunnerFailure& failure) {
        if (failure.code() == CommandRunnerError::nonZeroExit && failure.result())
            return StudioViewKit::text(commandLine(*failure.result()) + "\n\n" +
                                       failure.result()->summarizedOutput(4000));
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return errorDescription(error);
    }
}

void DashboardRuntime::runFlowCommand(std::function<void(const CancellationToken&)> work,
                                      std::function<void(std::exception_ptr)> done) {
    GuiWorker::run(
        this,
        [token = quit_->get_token(), work = std::move(work)] {
            std::exception_ptr error;
            try {
                work(token);
            } catch (...) {
                error = std::current_exception();
            }
            return error;
        },
        std::move(done));
}

void DashboardRuntime::failFlow(const std::exception_ptr& error, const FlowFailure& failure) {
    setBusy(false);
    const QString description = errorDescription(error);
    setStatus(failure.line, {description, description});
    logOutput_ = describe(error);
    sendNativeEvent(failure.event.ko, failure.event.en, false, failure.channel, false);
}

void DashboardRuntime::refreshDashboard() {
    if (isBusy_) return;
    setBusy(true);
    setStatus({QStringLiteral("대시보드 갱신 중"), QStringLiteral("Refreshing dashboard")},
              {QStringLiteral("기존 renderer를 직접 재실행하고 있습니다."),
               QStringLiteral("Rerunning the existing renderer directly.")});
    lastCommand_ = QStringLiteral("python3 ") + StudioViewKit::text(paths_.rendererScript.string());
    sendNativeEvent(QStringLiteral("독립 앱이 renderer 재실행을 요청하는 중입니다."),
                    QStringLiteral("The standalone app is requesting a renderer rerun."), false, std::nullopt, true);
    runFlowCommand([](const CancellationToken&) { refuseRenderer(); },
                   [this](std::exception_ptr error) {
                       failFlow(error,
                                {{QStringLiteral("대시보드 갱신 실패"), QStringLiteral("Dashboard refresh failed")},
                                 {QStringLiteral("renderer 재실행이 실패했습니다. 로그 패널을 확인하세요."),
                                  QStringLiteral("The renderer rerun failed. Check the log panel.")},
                                 std::nullopt});
                   });
}

void DashboardRuntime::diagnoseRecover() {
    if (retryStartupChecks_) {
        QMetaObject::invokeMethod(
            this, [retry = retryStartupChecks_] { retry(); }, Qt::QueuedConnection);
    }
    refreshDashboard();
}

void DashboardRuntime::launchSession(const QString& requestedMode, const std::optional<QString>& sessionID,
                                     const std::optional<QString>& requestedSource) {
    if (isBusy_) return;
    setBusy(true);
    const QStringList modes{QStringLiteral("auto"), QStringLiteral("new"), QStringLiteral("resume"),
                            QStringLiteral("fork")};
    const QString mode = modes.contains(requestedMode) ? requestedMode : QStringLiteral("auto");
    const QString source = requestedSource && !requestedSource->isEmpty() ? *requestedSource : defaultSource;
    const QString channel = source == defaultSource ? QStringLiteral("agent") : QStringLiteral("session");
    setStatus({QStringLiteral("morlenn 세션 실행 요청 중"), QStringLiteral("Requesting morlenn session launch")},
              {QStringLiteral("기존 session-orchestration CLI에 project-scoped launch 판단을 맡깁니다."),
               QStringLiteral("Delegating project-scoped launch judgment to the existing session-orchestration CLI.")});
    lastCommand_ = QStringLiteral("python3 -m morlenn_control_plane launch-session --project-id morlenn --mode ") +
                   mode + QStringLiteral(" --record-state --json");
    sendNativeEvent(QStringLiteral("morlenn project-scoped session launch를 기존 CLI에 요청하는 중입니다."),
                    QStringLiteral("Requesting morlenn project-scoped session launch through the existing CLI."), false,
                    channel, true);
    const std::optional<std::string> session = sessionID ? std::optional(sessionID->toStdString()) : std::nullopt;
    runFlowCommand(
        [launch = commands_.launchSession, mode = mode.toStdString(), session,
         source = source.toStdString()](const CancellationToken&) {
            (void)launch(mode, session, source);
            refuseRenderer();
        },
        [this, channel](std::exception_ptr error) {
            failFlow(error, {{QStringLiteral("morlenn 세션 실행 요청 실패"),
                              QStringLiteral("Morlenn session launch request failed")},
                             {QStringLiteral("morlenn session launch 요청이 실패했습니다. 로그 패널을 확인하세요."),
                              QStringLiteral("The morlenn session-launch request failed. Check the log panel.")},
                             channel});
        });
}

void DashboardRuntime::recordAgentMessage(const QString& message, const std::optional<QString>& requestedSource) {
    if (isBusy_) return;
    const QString trimmed = message.trimmed();
    const QString agent = QStringLiteral("agent");
    if (trimmed.isEmpty()) {
        sendNativeEvent(QStringLiteral("agent handoff로 남길 메시지가 비어 있습니다."),
                        QStringLiteral("The agent handoff message is empty."), false, agent, false);
        return;
    }
    setBusy(true);
    const QString source = requestedSource && !requestedSource->isEmpty() ? *requestedSource : defaultSource;
    setStatus({QStringLiteral("agent handoff 기록 중"), QStringLiteral("Recording agent handoff")},
              {QStringLiteral("메시지를 기존 control-plane CLI로 보내 로컬 receipt를 남깁니다."),
               QStringLiteral("Sending the message through the existing control-plane CLI to write a local receipt.")});
    lastCommand_ = QStringLiteral("python3 -m morlenn_control_plane agent-message --message <message> --source ") +
                   source + QStringLiteral(" --record-state --json");
    sendNativeEvent(QStringLiteral("agent handoff receipt를 기존 CLI로 기록하는 중입니다."),
                    QStringLiteral("Recording the agent handoff receipt through the existing CLI."), false, agent,
                    true);
    runFlowCommand(
        [record = commands_.agentMessage, text = trimmed.toStdString(),
         source = source.toStdString()](const CancellationToken&) {
            (void)record(text, source);
            refuseRenderer();
        },
        [this, agent](std::exception_ptr error) {
            failFlow(error, {{QStringLiteral("agent handoff 기록 실패"), QStringLiteral("Agent handoff failed")},
                             {QStringLiteral("agent handoff 기록이 실패했습니다. 로그 패널을 확인하세요."),
                              QStringLiteral("Recording the agent handoff failed. Check the log panel.")},
                             agent});
        });
}

void DashboardRuntime::runManagedOperation(const std::optional<QString>& commandID) {
    if (isBusy_) return;
    const QString channel = QStringLiteral("operation");
    const ManagedOperation* found = nullptr;
    if (commandID && !commandID->isEmpty()) {
        for (const ManagedOperation& op : managedOperations_) {
            if (StudioViewKit::text(op.id) == *commandID) {
                found = &op;
                break;
            }
        }
    }
    if (!found) {
        sendNativeEvent(QStringLiteral("선택한 관리 명령을 찾지 못했습니다."),
                        QStringLiteral("Could not find the selected management command."), false, channel, false);
        return;
    }
    const ManagedOperation op = *found;
    if (op.enabled != true || op.nativeSupported != true) {
        const auto reason = [](const std::optional<std::string>& first, const std::optional<std::string>& second,
                               const QString& fallback) {
            const std::optional<std::string>& chosen = first ? first : second;
            return chosen && !chosen->empty() ? StudioViewKit::text(*chosen) : fallback;
        };
        sendNativeEvent(reason(op.blockedReasonKo, op.blockedReasonEn,
                               QStringLiteral("이 관리 명령은 현재 allowlist에서 실행할 수 없습니다.")),
                        reason(op.blockedReasonEn, op.blockedReasonKo,
                               QStringLiteral("This management command cannot run from the current allowlist.")),
                        false, channel, false);
        return;
    }
    const QString ko = labelKo(op);
    const QString en = labelEn(op);
    setBusy(true);
    selectedManagedOperationID_ = StudioViewKit::text(op.id);
    setStatus({QStringLiteral("관리 명령 실행 중"), QStringLiteral("Running management command")},
              {ko + QStringLiteral("을 native allowlist로 실행합니다."),
               QStringLiteral("Running ") + en + QStringLiteral(" through the native allowlist.")});
    lastCommand_ = op.command ? StudioViewKit::text(*op.command)
                              : QStringLiteral("managed operation ") + StudioViewKit::text(op.id);
    sendNativeEvent(ko + QStringLiteral(" 실행을 native allowlist로 보냈습니다."),
                    QStringLiteral("Sent ") + en + QStringLiteral(" to the native allowlist."), false, channel, true);
    const bool exempt = op.id == "refresh-dashboard" || op.id == "app-shell-release-verifier";
    const bool refuse = op.rerenderAfter == true && !exempt;
    auto outcome = std::make_shared<CommandResult>();
    runFlowCommand(
        [run = commands_.managedOperation, id = op.id, refuse, outcome](const CancellationToken& token) {
            *outcome = run(id, token);
            if (refuse) refuseRenderer();
        },
        [this, ko, en, channel, outcome](std::exception_ptr error) {
            if (error) {
                failFlow(error, {{QStringLiteral("관리 명령 실행 실패"), QStringLiteral("Management command failed")},
                                 {ko + QStringLiteral(" 실행이 실패했습니다. 로그 패널을 확인하세요."),
                                  en + QStringLiteral(" failed. Check the log panel.")},
                                 channel});
                return;
            }
            lastCommand_ = StudioViewKit::text(commandLine(*outcome));
            logOutput_ =
                QStringLiteral("managed-operation output:\n") + StudioViewKit::text(outcome->summarizedOutput(4000));
            setStatus({QStringLiteral("관리 명령 실행 완료"), QStringLiteral("Management command completed")},
                      {ko + QStringLiteral(" 결과를 로그에 남겼습니다."),
                       QStringLiteral("Recorded the ") + en + QStringLiteral(" result in the log.")});
            completeReload(ko + QStringLiteral(" 실행이 끝났고 현재 surface를 다시 읽었습니다."),
                           en + QStringLiteral(" finished and the current surface was reloaded."), channel);
        });
}

} // namespace tavrix
