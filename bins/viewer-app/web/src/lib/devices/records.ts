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

export interface GroupMembership {
  group_id: string;
  sort_position: number;
}

export interface Device {
  id: string;
  display_name: string;
  public_id: string;
  platform?: string | null;
  is_online: boolean;
  in_session: boolean;
  last_connected_at?: string | null;
  policy_id?: string | null;
  policy_sync_pending?: boolean;
  update_in_progress?: boolean;
  update_available?: boolean;
  group_memberships?: GroupMembership[];
  host_version?: string | null;
  latest_host_version?: string | null;
  update_pending_version?: string | null;
  updater_status?: UpdaterStatus | null;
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
