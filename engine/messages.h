#pragma once
// The engine's failure texts, as the user of a debug log reads them.

namespace zelk::messages {

inline constexpr char kCooperativeLevel[] = "DirectSoundの協調レベルの設定に失敗しました";
inline constexpr char kCreatePrimaryBuffer[] = "一次バッファの作成に失敗しました";
inline constexpr char kCreateListener[] = "DirectSound3D Listenerの作成に失敗しました";
inline constexpr char kPrimaryFormat[] = "プライマリ・バッファのフォーマットの設定に失敗しました";
// "Listner" is the established wording of this message; logs are compared
// against it, so it stays as it is.
inline constexpr char kReleaseListener[] = "DirectSound3D Listnerの解放に失敗しました";
inline constexpr char kReleasePrimaryBuffer[] = "一次バッファの解放に失敗しました";
inline constexpr char kReleaseDirectSound[] = "DirectSoundの解放に失敗しました";
inline constexpr char kInvalidChannel[] =
    "チャンネル番号%dは無効です、%d～%dの範囲で指定してください";
inline constexpr char kSecondComponent[] =
    "ZELKコンポーネントを、同一フォームに2つ以上貼る事はできません";
inline constexpr char kReleaseDuplicate[] = "setWaveData サウンドバッファの解放に失敗しました";
inline constexpr char kDuplicateBuffer[] = "setWaveData サウンドバッファの複製に失敗しました";
inline constexpr char kCreateSoundBuffer[] = "サウンドバッファの作成に失敗しました";
inline constexpr char kCreateNotify[] = "DirectSoundNotifyオブジェクトの作成に失敗しました";
inline constexpr char kNotifyPositions[] = "NotifyPositionの設定に失敗しました";
inline constexpr char kReleaseSecondaryBuffer[] = "二次バッファの解放に失敗しました";
inline constexpr char kLockBuffer[] = "DirectSoundBufferのロックに失敗しました";
inline constexpr char kParams3D[] = "Params3Dに指定されたパラメータが不適切です";
inline constexpr char kListenerParams[] = "Listenerに指定されたパラメータが不適切です";
inline constexpr char kRelease3DBuffer[] = "setWaveData 3Dサウンドバッファの解放に失敗しました";
inline constexpr char kCreate3DBuffer[] = "setWaveData 3Dサウンドバッファの作成に失敗しました";

}  // namespace zelk::messages
