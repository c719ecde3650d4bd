// The one seam between the call code and the media of the platform it runs on. The engine, the
// panel and the audio sink reach peer connections, capture devices, the audio graph and media
// elements only through a `CallPlatform`; nothing else of the page's media is touched. The browser
// form (`browserCallPlatform`) hands out the web view's own objects; the desktop form hands out
// the native call engine's objects behind the same shapes.
//
// Streams, tracks, descriptions, candidates and events keep the standard WebRTC and media-capture
// types, so the browser's objects fit without wrapping. Peer connections and senders are narrowed
// to the members the call code uses, which is all a platform has to provide.

import type { ScreenChoice } from './screenChoice.svelte';

/** What of a sender the call code uses: the sent track, its replacement and its parameters. */
export interface CallSender {
  readonly track: MediaStreamTrack | null;
  /** Swaps the sent track without a new negotiation. */
  replaceTrack(track: MediaStreamTrack | null): Promise<void>;
  /** Absent where the platform cannot read or write a sender's parameters. */
  getParameters?(): RTCRtpSendParameters;
  setParameters?(parameters: RTCRtpSendParameters): Promise<void>;
}

/**
 * A peer connection as the standard interface has it, reduced to what the call uses. The
 * negotiation relies on the standard's implicit descriptions: `setLocalDescription()` without an
 * argument makes the offer or the answer that the signalling state calls for, and a remote offer
 * met in `have-local-offer` rolls the local one back.
 */
export interface CallPeerConnection {
  readonly signalingState: RTCSignalingState;
  readonly connectionState: RTCPeerConnectionState;
  readonly localDescription: { readonly type: RTCSdpType; readonly sdp: string } | null;
  readonly remoteDescription: { readonly type: RTCSdpType; readonly sdp: string } | null;
  setLocalDescription(description?: RTCLocalSessionDescriptionInit): Promise<void>;
  setRemoteDescription(description: RTCSessionDescriptionInit): Promise<void>;
  addIceCandidate(candidate: RTCIceCandidateInit): Promise<void>;
  addTrack(track: MediaStreamTrack, ...streams: MediaStream[]): CallSender;
  removeTrack(sender: CallSender): void;
  getSenders(): CallSender[];
  restartIce(): void;
  getConfiguration(): RTCConfiguration;
  setConfiguration(configuration: RTCConfiguration): void;
  close(): void;
  onicecandidate: ((event: RTCPeerConnectionIceEvent) => void) | null;
  onnegotiationneeded: ((event: Event) => void) | null;
  ontrack: ((event: RTCTrackEvent) => void) | null;
  onconnectionstatechange: ((event: Event) => void) | null;
}

/** The gain node between the captured microphone and the stream that is sent. */
export interface CallGainStage {
  /** Moves the gain from the graph's current time with a time constant of 0.015 s. */
  setGain(gain: number): void;
  disconnect(): void;
}

/** A captured microphone: what the device gave, and what the peers receive. */
export interface CallMicrophone {
  input: MediaStream;
  /** The stream after the gain stage, or `input` itself when there is no gain stage. */
  output: MediaStream;
  gain: CallGainStage | null;
}

/** A level meter on one stream: an analyser of FFT size 256 with a 256-byte buffer. */
export interface CallLevelMeter {
  /** Root mean square of (byte − 128) ÷ 128 over the time-domain buffer, 0 to 1. */
  level(): number;
  disconnect(): void;
}

/**
 * One audio graph per call, shared by the microphone's gain stage and every level meter. Made on
 * first need and closed when the call is left.
 */
export interface CallAudioGraph {
  /** Resumes a suspended graph; callers ignore a failure. */
  resume(): Promise<void>;
  /** Source → gain → media-stream destination; fails when the graph cannot build it. */
  gainStage(input: MediaStream, gain: number): { stage: CallGainStage; output: MediaStream };
  /** Fails when the stream cannot feed an analyser; callers ignore that. */
  levelMeter(stream: MediaStream): CallLevelMeter;
  close(): Promise<void>;
}

export interface CallPlatform {
  /** True when the page can both capture media and open peer connections. */
  available(): boolean;
  createPeerConnection(configuration: RTCConfiguration): CallPeerConnection;
  /** A new audio graph, or null when the page has no audio graph at all. */
  createAudioGraph(): CallAudioGraph | null;
  /**
   * Opens the microphone (`openMicrophone` of the preferences, with its own failure texts) and
   * puts it through a gain stage of `volume` ÷ 100 on `graph`; without a graph, or when the stage
   * cannot be built, the captured stream is sent as it is.
   */
  openMicrophone(microphoneId: string, volume: number, graph: CallAudioGraph | null): Promise<CallMicrophone>;
  /** A camera stream without audio. Waits for the user's answer; a refusal is a `NotAllowedError`. */
  openCamera(video: MediaTrackConstraints): Promise<MediaStream>;
  /** A display capture with audio where the platform offers it. */
  openDisplay(video: MediaTrackConstraints): Promise<MediaStream>;
  /** The page's chooser of what to share, where the platform's capture has none of its own. */
  screenChoice?: ScreenChoice;
  /**
   * Plays a remote stream on an audio element: binds it when it is not already bound, routes it
   * to `speakerId` where the element can choose its output (empty is the system default) and
   * starts playing. Refusals and routing failures are ignored; volume and muting stay the
   * element's own.
   */
  playRemoteAudio(element: HTMLAudioElement, stream: MediaStream, speakerId: string): void;
  /** What a video tile binds as its source for a stream of the call. */
  displayStream(stream: MediaStream): MediaStream;
  /**
   * A canvas the platform draws a stream of the call on, which a tile shows in place of a video
   * element; absent, or null for a stream it does not draw, where the tile plays `displayStream`.
   */
  displayCanvas?(stream: MediaStream): HTMLCanvasElement | null;
  /**
   * The size a tile shows a stream of the call at, in device pixels, told again on every resize
   * and on full screen; a platform that sends its frames at the size they are shown uses it.
   */
  displaySize?(stream: MediaStream, width: number, height: number): void;
  /** The highest frame rate a screen share can be captured at; absent where every choice can be given. */
  readonly maxScreenFrameRate?: number;
  /**
   * False where `restartIce` only renegotiates with the same credentials, so a connection that
   * failed cannot come back on its own and is made anew instead; absent means a restart works.
   */
  readonly restartsIce?: boolean;
  /**
   * Settles once `available` is known, where the platform learns it late (the desktop engine
   * answers after GStreamer has started); a join waits for it. Absent where it is known at once.
   */
  readonly ready?: Promise<void>;
}
