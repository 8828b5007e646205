// The device, group and policy records of the conductor as the device pages read them.

export interface UpdaterStatus {
  updater_service_running?: boolean;
  rollback_attempted?: boolean;
  rollback_target_version?: string | null;
  last_check_result?: string | null;
  last_check_unix?: number | null;
  pending_install_version?: string | null;
  current_version?: string | null;
  lifecycle_state?: string | null;
}

export interface EncoderGpu {
  name: string;
  driver_version?: string | null;
  driver_date?: string | null;
}

export interface EncoderCandidate {
  name: string;
  opened: boolean;
  hardware: boolean;
  detail: string;
}

/** What a host reports of the encoders it tried. */
export interface EncoderDiag {
  needs_attention: boolean;
  hardware: boolean;
  selected: string | null;
  verdict: string;
  driver_hint?: string | null;
  gpus?: EncoderGpu[];
  encoders?: EncoderCandidate[];
}

export type UpdateMode = 'auto' | 'manual' | 'disabled';

export interface GroupMembership {
  group_id: string;
  sort_position: number;
}

export interface Device {
  id: string;
  display_name: string;
  public_id: string;
  public_id_raw?: string;
  platform?: string | null;
  is_online: boolean;
  in_session: boolean;
  last_connected_at?: string | null;
  /** The host's last heartbeat. */
  last_seen_at?: string | null;
  created_at?: string;
  policy_id?: string | null;
  policy_sync_pending?: boolean;
  update_in_progress?: boolean;
  update_available?: boolean;
  group_memberships?: GroupMembership[];
  host_version?: string | null;
  latest_host_version?: string | null;
  update_pending_version?: string | null;
  updater_status?: UpdaterStatus | null;
  /** Null: the deployment's mode holds. */
  update_mode_override?: UpdateMode | null;
  assigned_relay_display_name?: string | null;
  assigned_relay_status?: string | null;
  encoder_diag?: EncoderDiag | null;
  encoder_diag_at?: string | null;
}

export interface DeviceGroup {
  id: string;
  name: string;
}

export interface Policy {
  id: string;
  name: string;
  is_default: boolean;
}
