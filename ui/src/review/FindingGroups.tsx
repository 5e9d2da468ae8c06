import { useMemo, type ReactNode } from "react";
import type { AudioReport, Finding } from "../types";
import { isAudioFinding } from "./findingKey";
import type { FindingEntry } from "./findingEntry";
import { FindingGroup, type FindingReviewProps } from "./FindingGroup";

export interface SplitFindings {
  video: FindingEntry[];
  audio: FindingEntry[];
}

export function splitFindings(findings: readonly Finding[]): SplitFindings {
  const split: SplitFindings = { video: [], audio: [] };
  findings.forEach((finding, index) => {
    (isAudioFinding(finding) ? split.audio : split.video).push({ index, finding });
  });
  return split;
}

export function audioEmptyLabel(audio: AudioReport): string | undefined {
  if (audio.skippedTracks.length === 0) return undefined;
  return audio.checkedTracks.length > 0 ? "No findings on checked tracks" : "Audio not checked";
}

export interface FindingGroupsProps extends FindingReviewProps {
  findings: readonly Finding[];
  audio: AudioReport;
  // The inspected movie's audio track count: without tracks there is no audio group.
  audioTrackCount: number;
  videoTimeline?: ReactNode;
  audioTimeline?: ReactNode;
  // The audio coverage block, shown at the end of the audio group.
  audioChildren?: ReactNode;
}

// The video group, then the audio group; mount afresh (a key) for each report shown.
export function FindingGroups(props: FindingGroupsProps) {
  const { video, audio } = useMemo(() => splitFindings(props.findings), [props.findings]);
  const shared: FindingReviewProps = {
    selected: props.selected,
    review: props.review,
    onSelect: props.onSelect,
    onReview: props.onReview,
    onPlay: props.onPlay,
    canPlay: props.canPlay,
  };
  return (
    <div className="finding-groups">
      <FindingGroup
        kind="video"
        entries={video}
        initiallyOpen={video.length > 0}
        timeline={video.length > 0 ? props.videoTimeline : undefined}
        {...shared}
      />
      {props.audioTrackCount > 0 && (
        <FindingGroup
          kind="audio"
          entries={audio}
          initiallyOpen={video.length === 0 && audio.length > 0}
          emptyLabel={audioEmptyLabel(props.audio)}
          timeline={audio.length > 0 ? props.audioTimeline : undefined}
          {...shared}
        >
          {props.audioChildren}
        </FindingGroup>
      )}
    </div>
  );
}
