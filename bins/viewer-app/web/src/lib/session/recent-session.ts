// One of the organisation's recent sessions, as the conductor lists them.
export interface RecentSession {
  session_id: string;
  device_id: string | null;
  device_display_name: string | null;
  device_public_id: string | null;
  device_is_online: boolean;
  host_id_raw: string | null;
  host_id_display: string | null;
  viewer_email: string | null;
  pairing_mode: string;
  bytes_forwarded: number;
  duration_ms: number | null;
  ended_at: string;
}
